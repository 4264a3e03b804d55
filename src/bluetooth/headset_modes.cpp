/*
 * Keeps the mode and card profile chosen for each headset in one settings dictionary, keyed by a
 * normalised address. Reads look an entry up under whatever spelling the settings hold, while a
 * new choice folds all spellings into one key and writes the dictionary back. Nothing is cached
 * here, so each read sees what the settings hold at that moment.
 */
#include "headset_modes.h"

#include "headset_id.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include <array>
#include <utility>

namespace calmport {
namespace {

// A stored text without a row here reads as Default, and a mode without a row is stored as no
// entry at all, so a new mode needs a row.
constexpr std::array<std::pair<HeadsetMode, const char *>, 3> stored{{
    {HeadsetMode::CallMode, "call"},
    {HeadsetMode::HighQuality, "high"},
    {HeadsetMode::KeepHighQuality, "keep-high"},
}};

QVariantMap storedModes(const Settings &settings)
{
    return settings.dictionary(SettingsKeys::headsetModes).value_or(QVariantMap());
}

// The keys the headset is stored under: its own, or another spelling of its address that an
// edited or older file may hold.
QStringList keysOf(const QVariantMap &all, const QString &address)
{
    QStringList keys;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (HeadsetModes::key(it.key()) == HeadsetModes::key(address))
            keys.append(it.key());
    }
    return keys;
}

QVariantMap entryOf(const Settings &settings, const QString &address)
{
    const QVariantMap all = storedModes(settings);
    // With only older spellings present, the first in the map's sorted order wins.
    const QStringList keys = keysOf(all, address);
    // The key written by this version wins over the others.
    const QString key = keys.contains(HeadsetModes::key(address)) ? HeadsetModes::key(address) : keys.value(0);
    return all.value(key).toMap();
}

} // namespace

HeadsetModes::HeadsetModes(Settings &settings) : m_settings(settings)
{
}


QString HeadsetModes::key(const QString &address)
{
    const HeadsetId id = HeadsetId::fromAddress(address);
    // Text that is no address still gets a stable key: " abc " and "ABC" both become "ABC".
    return id.isValid() ? id.key() : address.trimmed().toUpper();
}

HeadsetMode HeadsetModes::mode(const QString &address) const
{
    if (address.isEmpty())
        return HeadsetMode::Default;
    const QString name = entryOf(m_settings, address).value(QStringLiteral("mode")).toString();
    for (const auto &[mode, text] : stored) {
        if (name == QLatin1String(text))
            return mode;
    }
    return HeadsetMode::Default;
}

QString HeadsetModes::profile(const QString &address) const
{
    if (address.isEmpty())
        return {};
    return entryOf(m_settings, address).value(QStringLiteral("profile")).toString();
}

void HeadsetModes::choose(const QString &address, HeadsetMode mode, const QString &profile)
{
    if (address.isEmpty())
        return;
    QVariantMap all = storedModes(m_settings);
    // Remove every spelling before inserting: one left behind would take effect again once the
    // normalised key is gone.
    for (const QString &stored : keysOf(all, address))
        all.remove(stored);
    for (const auto &[known, text] : stored) {
        if (known == mode)
            all.insert(key(address), QVariantMap{{QStringLiteral("mode"), QString::fromLatin1(text)}, {QStringLiteral("profile"), profile}});
    }
    // Default matches no row above, so the dictionary is written without the headset and the
    // profile passed with it is dropped.
    m_settings.setObject(SettingsKeys::headsetModes, QVariant(all));
    qCInfo(lcSettings).noquote() << key(address) << "mode stored:" << all.value(key(address)).toMap().value(QStringLiteral("mode"), QStringLiteral("none")).toString()
                                 << profile;
}

} // namespace calmport
