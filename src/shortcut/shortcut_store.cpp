#include "shortcut.h"

#include "engine/settings.h"
#include "engine/settings_keys.h"

namespace calmport {

Shortcut Shortcut::saved(const Settings &settings)
{
    const auto stored = settings.dictionary(SettingsKeys::shortcut);
    if (!stored)
        return defaultShortcut();
    const QVariant keyCode = stored->value(QStringLiteral("keyCode"));
    const QVariant modifiers = stored->value(QStringLiteral("modifiers"));
    const QVariant key = stored->value(QStringLiteral("key"));
    if (keyCode.typeId() != QMetaType::LongLong || modifiers.typeId() != QMetaType::LongLong || key.typeId() != QMetaType::QString)
        return defaultShortcut();
    return {static_cast<std::uint32_t>(keyCode.toLongLong()), static_cast<std::uint32_t>(modifiers.toLongLong()), key.toString()};
}

void Shortcut::save(Settings &settings) const
{
    settings.setObject(SettingsKeys::shortcut,
                       QVariantMap{{QStringLiteral("keyCode"), qint64(keyCode)},
                                   {QStringLiteral("modifiers"), qint64(modifiers)},
                                   {QStringLiteral("key"), key}});
}

} // namespace calmport
