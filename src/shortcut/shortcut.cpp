/*
 * Builds a Shortcut from a platform-neutral key press and writes it out for display. The label is
 * chosen once, in fromKeyPress(), and kept in the Shortcut; display() just puts the modifier names
 * in front of it.
 */
#include "shortcut.h"

#include <QStringList>

namespace calmport {

const QHash<std::uint32_t, QString> &Shortcut::specialKeys()
{
    static const QHash<std::uint32_t, QString> labels{
        {49, QStringLiteral("Space")},
        {36, QStringLiteral("Return")},
        {48, QStringLiteral("Tab")},
        {123, QStringLiteral("←")},
        {124, QStringLiteral("→")},
        {125, QStringLiteral("↓")},
        {126, QStringLiteral("↑")},
        {122, QStringLiteral("F1")},
        {120, QStringLiteral("F2")},
        {99, QStringLiteral("F3")},
        {118, QStringLiteral("F4")},
        {96, QStringLiteral("F5")},
        {97, QStringLiteral("F6")},
        {98, QStringLiteral("F7")},
        {100, QStringLiteral("F8")},
        {101, QStringLiteral("F9")},
        {109, QStringLiteral("F10")},
        {103, QStringLiteral("F11")},
        {111, QStringLiteral("F12")},
    };
    return labels;
}

QString Shortcut::display() const
{
    QStringList parts;
    if (modifiers & control)
        parts << QStringLiteral("Ctrl");
    if (modifiers & option)
        parts << QStringLiteral("Alt");
    if (modifiers & shift)
        parts << QStringLiteral("Shift");
    if (modifiers & command)
        parts << QStringLiteral("Super");
    parts << key;
    return parts.join(u'+');
}

std::optional<Shortcut> Shortcut::fromKeyPress(const KeyPress &press)
{
    if (!(press.modifiers & (control | option | command)))
        return std::nullopt;
    // Unknown bits are dropped, since equality compares modifiers as a whole and a stray bit would
    // make equal combinations differ.
    const std::uint32_t mask = press.modifiers & (control | option | shift | command);
    // A code without a fixed label yields an empty string, which leads to the typed characters:
    // "u" becomes "U". With no characters either, the code itself is shown, so 53 becomes "Key 53"
    // and the label is never empty.
    QString label = specialKeys().value(press.keyCode);
    if (label.isEmpty()) {
        const QString characters = press.characters.toUpper();
        label = characters.isEmpty() ? QStringLiteral("Key ") + QString::number(press.keyCode) : characters;
    }
    return Shortcut{press.keyCode, mask, label};
}

} // namespace calmport
