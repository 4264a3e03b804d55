/*
 * Loads and saves a Shortcut as a dictionary of two integers and a label. Reading is all or
 * nothing: one missing or mistyped entry gives the whole default, never a mix of stored and
 * default parts.
 */
#include "shortcut.h"

#include "core/settings.h"
#include "core/settings_keys.h"

#include <limits>

namespace calmport {
namespace {

// An entry usable as a 32-bit code: a stored integer within the unsigned 32-bit range.
std::optional<std::uint32_t> code(const QVariantMap &stored, const QString &name)
{
    const QVariant value = stored.value(name);
    // No conversion is tried: a missing entry has an invalid type and text such as "32" the wrong
    // one, so both are refused.
    if (value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    const qint64 number = value.toLongLong();
    // Checked before narrowing, which would turn 4294967296 into 0, a valid key code.
    if (number < 0 || number > qint64(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return std::uint32_t(number);
}

} // namespace

Shortcut Shortcut::saved(const Settings &settings)
{
    const auto stored = settings.dictionary(SettingsKeys::shortcut);
    if (!stored)
        return defaultShortcut();
    const auto keyCode = code(*stored, QStringLiteral("keyCode"));
    const auto modifiers = code(*stored, QStringLiteral("modifiers"));
    const QVariant key = stored->value(QStringLiteral("key"));
    if (!keyCode || !modifiers || key.typeId() != QMetaType::QString)
        return defaultShortcut();
    return {*keyCode, *modifiers, key.toString()};
}

void Shortcut::save(Settings &settings) const
{
    // The codes are widened to qint64 because code() accepts no other integer type when reading
    // them back.
    settings.setObject(SettingsKeys::shortcut,
                       QVariantMap{{QStringLiteral("keyCode"), qint64(keyCode)},
                                   {QStringLiteral("modifiers"), qint64(modifiers)},
                                   {QStringLiteral("key"), key}});
}

} // namespace calmport
