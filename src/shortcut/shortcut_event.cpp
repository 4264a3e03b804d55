// Turning a Qt key event into a shortcut: the key's position from its native keycode, the
// held modifiers, and the character the key types.
#include "shortcut.h"

#include "key_positions.h"

#include <QKeyEvent>

namespace calmport {
namespace {

bool printable(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const char32_t c : text.toUcs4()) {
        if (!QChar::isPrint(c))
            return false;
    }
    return true;
}

// The character of the key itself: Qt's key value is it for every key that types one, even
// while Control makes the event's text a control character.
QString typedCharacters(const QKeyEvent &event)
{
    const int key = event.key();
    if (key > 0 && key < Qt::Key_Escape) {
        const char32_t c = char32_t(key);
        const QString character = QString::fromUcs4(&c, 1);
        if (printable(character))
            return character;
    }
    return printable(event.text()) ? event.text() : QString();
}

} // namespace

std::optional<Shortcut::KeyPress> Shortcut::keyPress(const QKeyEvent &event)
{
    const std::uint32_t native = event.nativeScanCode();
    if (native < KeyPositions::xkbKeycodeOffset)
        return std::nullopt;
    const std::uint32_t position = KeyPositions::keyCode(native - KeyPositions::xkbKeycodeOffset);
    const Qt::KeyboardModifiers held = event.modifiers();
    std::uint32_t modifiers = 0;
    if (held & Qt::ControlModifier)
        modifiers |= control;
    if (held & Qt::AltModifier)
        modifiers |= option;
    if (held & Qt::ShiftModifier)
        modifiers |= shift;
    if (held & Qt::MetaModifier)
        modifiers |= command;
    return KeyPress{position, modifiers, typedCharacters(event)};
}

std::optional<Shortcut> Shortcut::fromEvent(const QKeyEvent &event)
{
    const auto press = keyPress(event);
    return press ? fromKeyPress(*press) : std::nullopt;
}

} // namespace calmport
