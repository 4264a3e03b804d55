/*
 * Turns a Qt key press into a Shortcut and writes a Shortcut as modifier symbols followed by its
 * label. The key is looked up by Qt's key value, not its native scan code, in a table built on
 * first use that supplies both the position code and the label. Keys outside that table give no
 * combination.
 */
#include "recorder_keys.h"

#include <QHash>
#include <QKeyEvent>

namespace calmport::RecorderKeys {
namespace {

// Must equal the bits of the same names in Shortcut, because fromKeyPress() stores them in its
// modifiers and text() reads them from there.
constexpr std::uint32_t command = 0x100, shift = 0x200, option = 0x800, control = 0x1000;

// Key-position codes of the keys a combination usually uses, with the labels of the keys
// whose character would make a poor label.
struct Position
{
    std::uint32_t code;
    QString label;
};

const QHash<int, Position> &positions()
{
    static const QHash<int, Position> table = [] {
        QHash<int, Position> t;
        // Indexed by distance from A, relying on Qt::Key_A to Qt::Key_Z being consecutive: U is
        // index 20, which holds 32.
        const std::uint32_t letters[] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
        for (int i = 0; i < 26; ++i)
            t.insert(Qt::Key_A + i, {letters[i], QString(QChar(u'A' + i))});
        // Indexed by the digit itself. The codes don't follow the digits: 5 is 23 and 6 is 22.
        const std::uint32_t digits[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
        for (int i = 0; i < 10; ++i)
            t.insert(Qt::Key_0 + i, {digits[i], QString(QChar(u'0' + i))});
        const std::uint32_t functions[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
        for (int i = 0; i < 12; ++i)
            t.insert(Qt::Key_F1 + i, {functions[i], QStringLiteral("F") + QString::number(i + 1)});
        t.insert(Qt::Key_Space, {49, QStringLiteral("Space")});
        t.insert(Qt::Key_Return, {36, QStringLiteral("Return")});
        t.insert(Qt::Key_Tab, {48, QStringLiteral("Tab")});
        t.insert(Qt::Key_Left, {123, QStringLiteral("←")});
        t.insert(Qt::Key_Right, {124, QStringLiteral("→")});
        t.insert(Qt::Key_Down, {125, QStringLiteral("↓")});
        t.insert(Qt::Key_Up, {126, QStringLiteral("↑")});
        return t;
    }();
    return table;
}

} // namespace

QString text(const Shortcut &shortcut)
{
    // The order of these tests is the order of the symbols, and no separator is added: the default
    // shortcut reads ⌃⌥⌘U.
    QString shown;
    if (shortcut.modifiers & control)
        shown += QStringLiteral("⌃");
    if (shortcut.modifiers & option)
        shown += QStringLiteral("⌥");
    if (shortcut.modifiers & shift)
        shown += QStringLiteral("⇧");
    if (shortcut.modifiers & command)
        shown += QStringLiteral("⌘");
    return shown + shortcut.key;
}

std::optional<Shortcut> fromKeyPress(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers held = event.modifiers();
    // Shift alone doesn't make a combination; it is only added below to one of the other three.
    if (!(held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return std::nullopt;
    const auto found = positions().constFind(event.key());
    if (found == positions().constEnd())
        return std::nullopt;
    // Ctrl+Alt+U gives 0x1000 | 0x800 = 0x1800 with code 32 and label "U". Other Qt modifiers,
    // such as the keypad one, are dropped.
    std::uint32_t modifiers = 0;
    if (held & Qt::ControlModifier)
        modifiers |= control;
    if (held & Qt::AltModifier)
        modifiers |= option;
    if (held & Qt::ShiftModifier)
        modifiers |= shift;
    if (held & Qt::MetaModifier)
        modifiers |= command;
    return Shortcut{found->code, modifiers, found->label};
}

} // namespace calmport::RecorderKeys
