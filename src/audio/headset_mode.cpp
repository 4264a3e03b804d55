#include "headset_mode.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace calmport {
namespace {

QString modeName(ProfileKind kind)
{
    switch (kind) {
    case ProfileKind::HighQuality:
        return QStringLiteral("High quality");
    case ProfileKind::Call:
        return QStringLiteral("Call mode");
    case ProfileKind::LeAudio:
        return QStringLiteral("LE audio");
    case ProfileKind::Off:
        return QStringLiteral("Off");
    case ProfileKind::Other:
        break;
    }
    return {};
}

QString rateName(quint32 rate)
{
    if (rate == 0)
        return {};
    // 44100 reads "44.1 kHz", 48000 "48 kHz".
    return QLocale::c().toString(rate / 1000.0, 'g', 4) + QStringLiteral(" kHz");
}

// The codec a profile is bound to, as people know it; empty when the profile does not say.
// PipeWire tells it in the description ("High Fidelity Playback (A2DP Sink, codec SBC-XQ)")
// and in the name's suffix ("a2dp-sink-sbc_xq"); PulseAudio's headset profile (HSP) only
// carries CVSD.
QString profileCodec(const CardProfile &profile)
{
    static const QRegularExpression described(QStringLiteral("codec ([^,)]+)"));
    if (const auto match = described.match(profile.description); match.hasMatch())
        return match.captured(1).trimmed();
    for (const QStringView prefix : {u"a2dp-sink-", u"headset-head-unit-"}) {
        if (profile.name.startsWith(prefix))
            return codecName(profile.name.mid(prefix.size()));
    }
    if (profile.name == u"headset_head_unit")
        return QStringLiteral("CVSD");
    return {};
}

int rank(ProfileKind kind)
{
    switch (kind) {
    case ProfileKind::HighQuality:
        return 0;
    case ProfileKind::LeAudio:
        return 1;
    case ProfileKind::Call:
        return 2;
    case ProfileKind::Off:
        return 4;
    case ProfileKind::Other:
        break;
    }
    return 3;
}

QList<HeadsetProfile> choices(const Card &card, const std::optional<SoundDevice> &sink)
{
    QList<CardProfile> offered;
    for (const CardProfile &profile : card.profiles) {
        if ((profile.available || profile.name == card.activeProfile) && !modeName(profile.kind).isEmpty())
            offered.append(profile);
    }
    std::stable_sort(offered.begin(), offered.end(), [](const CardProfile &a, const CardProfile &b) {
        return rank(a.kind) != rank(b.kind) ? rank(a.kind) < rank(b.kind) : a.priority > b.priority;
    });
    QList<HeadsetProfile> result;
    for (const CardProfile &profile : std::as_const(offered)) {
        const bool active = profile.name == card.activeProfile;
        QString codec = profileCodec(profile);
        // A profile that leaves the codec to the server names the one it runs while active.
        if (codec.isEmpty() && active && sink && !sink->codec.isEmpty())
            codec = codecName(sink->codec);
        QString label = modeName(profile.kind);
        if (!codec.isEmpty() && profile.kind != ProfileKind::Off)
            label += QStringLiteral(" · ") + codec;
        result.append({profile.name, label, active});
    }
    return result;
}

} // namespace

QString codecName(const QString &serverName)
{
    static const QHash<QString, QString> known = {
        {QStringLiteral("sbc"), QStringLiteral("SBC")},         {QStringLiteral("sbc_xq"), QStringLiteral("SBC-XQ")},
        {QStringLiteral("msbc"), QStringLiteral("mSBC")},       {QStringLiteral("cvsd"), QStringLiteral("CVSD")},
        {QStringLiteral("aac"), QStringLiteral("AAC")},         {QStringLiteral("aptx"), QStringLiteral("aptX")},
        {QStringLiteral("aptx_hd"), QStringLiteral("aptX HD")}, {QStringLiteral("aptx_ll"), QStringLiteral("aptX LL")},
        {QStringLiteral("ldac"), QStringLiteral("LDAC")},       {QStringLiteral("lc3"), QStringLiteral("LC3")},
        {QStringLiteral("lc3plus_h3"), QStringLiteral("LC3plus")}, {QStringLiteral("faststream"), QStringLiteral("FastStream")},
        {QStringLiteral("opus_05"), QStringLiteral("Opus")},
    };
    const QString key = serverName.trimmed().toLower();
    return known.value(key, key.toUpper());
}

HeadsetAudio headsetAudio(const SoundServer &server, const QString &address)
{
    if (address.isEmpty())
        return {};
    for (const Card &card : server.cards()) {
        if (card.bluetoothAddress.compare(address, Qt::CaseInsensitive) != 0)
            continue;
        std::optional<SoundDevice> sink;
        for (const SoundDevice &device : server.devices()) {
            if (device.kind == DeviceKind::Sink && device.card == card.name) {
                sink = device;
                break;
            }
        }
        QStringList parts;
        if (const QString mode = modeName(card.activeKind()); !mode.isEmpty())
            parts.append(mode);
        if (sink && !sink->codec.isEmpty())
            parts.append(codecName(sink->codec));
        if (const QString rate = rateName(sink ? sink->rate : 0); !rate.isEmpty())
            parts.append(rate);
        HeadsetAudio audio;
        audio.card = card.name;
        audio.mode = parts.join(QStringLiteral(" · "));
        audio.sink = sink ? sink->name : QString();
        audio.isDefaultOutput = sink && server.defaultSink() == sink->name;
        audio.profiles = choices(card, sink);
        return audio;
    }
    return {};
}

} // namespace calmport
