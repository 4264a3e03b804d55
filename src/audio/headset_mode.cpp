/*
 * Describes a headset's card for display: its current mode, codec and rate, and the profiles it
 * can be switched to. headsetAudio() finds the card's sink and builds the status line, then
 * choices() filters, sorts and labels the profiles. Both take their wording from modeName() and
 * codecName(), so the active choice and the status line name the mode alike. An empty string from
 * a naming helper means there is nothing to show, and callers leave that part out.
 */
#include "headset_mode.h"

#include "a2dp_switch.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace calmport {
namespace {

// Other has no name, and choices() relies on that empty answer to keep such profiles out of the
// list.
QString modeName(ProfileKind kind)
{
    switch (kind) {
    case ProfileKind::A2dp:
        return QStringLiteral("High quality");
    case ProfileKind::HeadsetHandsFree:
        return QStringLiteral("Call mode");
    case ProfileKind::LeAudio:
        return QStringLiteral("High quality");
    case ProfileKind::Off:
        return QStringLiteral("Off");
    case ProfileKind::Other:
        break;
    }
    return {};
}

// LE Audio plays and records in one profile, and PipeWire keeps the output's rate high in it
// where the headset allows: only a low output rate makes the two-way profile the call mode.
QString modeName(const CardProfile &profile, const Card &card, const std::optional<SoundDevice> &sink)
{
    // The sink's rate says something only about the profile that is running, hence the comparison
    // with the active name. An active "bap-duplex" at 16000 Hz reads "Call mode", at 48000 Hz
    // "High quality"; an inactive one, or one with an unknown rate of 0, stays "High quality".
    const bool lowTwoWay = profile.kind == ProfileKind::LeAudio && profile.name.startsWith(u"bap-duplex") && profile.name == card.activeProfile
        && sink && sink->rate > 0 && sink->rate <= A2dpSwitch::lowRateCeiling;
    return modeName(lowTwoWay ? ProfileKind::HeadsetHandsFree : profile.kind);
}

// Four significant digits are enough for 22050 to read "22.05 kHz", and the C locale keeps the
// decimal point whatever the user's language. An unknown rate of 0 gives an empty string.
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
    // The capture stops at a comma or closing bracket, so the example above gives "SBC-XQ". The
    // description wins over the name and is shown as the server wrote it, without codecName().
    if (const auto match = described.match(profile.description); match.hasMatch())
        return match.captured(1).trimmed();
    for (const QStringView prefix : {u"a2dp-sink-", u"headset-head-unit-"}) {
        // The prefixes end in a hyphen, so a plain "a2dp-sink" does not match and its codec stays
        // empty, which choices() takes as left to the server.
        if (profile.name.startsWith(prefix))
            return codecName(profile.name.mid(prefix.size()));
    }
    if (profile.name == u"headset_head_unit")
        return QStringLiteral("CVSD");
    return {};
}

// Lower ranks are listed first. Off comes after everything else, so switching the headset off is
// the last choice.
int rank(ProfileKind kind)
{
    switch (kind) {
    case ProfileKind::A2dp:
        return 0;
    case ProfileKind::LeAudio:
        return 1;
    case ProfileKind::HeadsetHandsFree:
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
    struct Offered
    {
        CardProfile profile;
        QString codec;
    };
    QList<Offered> offered;
    for (const CardProfile &profile : card.profiles) {
        // The active profile stays in even when the server calls it unavailable, so the list can
        // still show what is running.
        if (!(profile.available || profile.name == card.activeProfile) || modeName(profile, card, sink).isEmpty())
            continue;
        QString codec = profileCodec(profile);
        // A profile that leaves the codec to the server names the one it runs while active.
        if (codec.isEmpty() && profile.name == card.activeProfile && sink && !sink->codec.isEmpty())
            codec = codecName(sink->codec);
        offered.append({profile, codec});
    }
    // Kinds are grouped by rank, and within a rank the higher priority comes first. The stable
    // sort leaves equal entries in the card's own order.
    std::stable_sort(offered.begin(), offered.end(), [](const Offered &a, const Offered &b) {
        return rank(a.profile.kind) != rank(b.profile.kind) ? rank(a.profile.kind) < rank(b.profile.kind) : a.profile.priority > b.profile.priority;
    });
    const auto label = [&](const Offered &entry) {
        const QString mode = modeName(entry.profile, card, sink);
        return entry.codec.isEmpty() || entry.profile.kind == ProfileKind::Off ? mode : mode + QStringLiteral(" · ") + entry.codec;
    };
    // The active profile's label is reserved before the main loop. Otherwise an inactive profile
    // with the same label but a higher priority would come first and be listed beside it.
    QStringList taken;
    for (const Offered &entry : std::as_const(offered)) {
        if (entry.profile.name == card.activeProfile)
            taken.append(label(entry));
    }
    QList<HeadsetProfile> result;
    for (const Offered &entry : std::as_const(offered)) {
        const bool active = entry.profile.name == card.activeProfile;
        const QString shown = label(entry);
        // One line per choice: PipeWire 0.3 lists "server picks the codec" beside a profile
        // per codec, which says more.
        const bool vague = entry.codec.isEmpty() && std::ranges::any_of(offered, [&](const Offered &other) {
            return other.profile.kind == entry.profile.kind && !other.codec.isEmpty();
        });
        // With "a2dp-sink" active and its sink running AAC, the label is "High quality · AAC", so
        // an inactive "a2dp-sink-aac" is dropped as a duplicate. With "a2dp-sink-aac" active
        // instead, the plain "a2dp-sink" has no codec and is dropped as vague. The active entry is
        // exempt from both tests.
        if (!active && (vague || taken.contains(shown)))
            continue;
        if (!active)
            taken.append(shown);
        result.append({entry.profile.name, shown, active});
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
    // Lookup ignores case and outer blanks. A codec missing from the table is shown in capitals,
    // so "opus_05_51" reads "OPUS_05_51".
    return known.value(key, key.toUpper());
}

HeadsetAudio headsetAudio(const SoundServer &server, const Card &card)
{
    std::optional<SoundDevice> sink;
    // The first sink of the card stands for the headset. While there is none, as can happen during
    // a profile switch, codec and rate are left out and the sink name stays empty.
    for (const SoundDevice &device : server.devices()) {
        if (device.kind == DeviceKind::Sink && device.card == card.name) {
            sink = device;
            break;
        }
    }
    QStringList parts;
    const auto active = card.profile(card.activeProfile);
    // When the active profile is not in the card's list, the card's active kind still gives a
    // mode, though without the low-rate check for LE audio.
    if (const QString mode = active ? modeName(*active, card, sink) : modeName(card.activeKind()); !mode.isEmpty())
        parts.append(mode);
    if (sink && !sink->codec.isEmpty())
        parts.append(codecName(sink->codec));
    if (const QString rate = rateName(sink ? sink->rate : 0); !rate.isEmpty())
        parts.append(rate);
    HeadsetAudio audio;
    audio.card = card.name;
    // Only the parts that are known get joined, so the separator never stands alone: "High quality
    // · AAC · 48 kHz" shrinks to "High quality" without a sink.
    audio.mode = parts.join(QStringLiteral(" · "));
    audio.sink = sink ? sink->name : QString();
    audio.isDefaultSink = sink && server.defaultSink() == sink->name;
    audio.profiles = choices(card, sink);
    return audio;
}

} // namespace calmport
