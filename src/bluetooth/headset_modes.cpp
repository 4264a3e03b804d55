#include "headset_modes.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include <array>
#include <utility>

namespace calmport {
namespace {

constexpr std::array<std::pair<HeadsetMode, const char *>, 3> stored{{
    {HeadsetMode::CallMode, "call"},
    {HeadsetMode::HighQuality, "high"},
    {HeadsetMode::KeepHighQuality, "keep-high"},
}};

QVariantMap entryOf(const Settings &settings, const QString &address)
{
    return settings.dictionary(SettingsKeys::headsetModes).value_or(QVariantMap()).value(HeadsetModes::key(address)).toMap();
}

} // namespace

HeadsetModes::HeadsetModes(Settings &settings) : m_settings(settings)
{
}

HeadsetModes::HeadsetModes() : m_own(std::make_unique<Settings>()), m_settings(*m_own)
{
}

HeadsetModes::~HeadsetModes() = default;

QString HeadsetModes::key(const QString &address)
{
    return address.trimmed().toUpper();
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
    return entryOf(m_settings, address).value(QStringLiteral("profile")).toString();
}

void HeadsetModes::choose(const QString &address, HeadsetMode mode, const QString &profile)
{
    if (address.isEmpty())
        return;
    QVariantMap all = m_settings.dictionary(SettingsKeys::headsetModes).value_or(QVariantMap());
    all.remove(key(address));
    for (const auto &[known, text] : stored) {
        if (known == mode)
            all.insert(key(address), QVariantMap{{QStringLiteral("mode"), QString::fromLatin1(text)}, {QStringLiteral("profile"), profile}});
    }
    m_settings.setObject(SettingsKeys::headsetModes, QVariant(all));
    qCInfo(lcSettings).noquote() << key(address) << "mode stored:" << all.value(key(address)).toMap().value(QStringLiteral("mode"), QStringLiteral("none")).toString()
                                 << profile;
}

} // namespace calmport
