#include "pulse_conversion.h"

#include "classification.h"
#include "pulse_library.h"

namespace calmport {
namespace {

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

QString property(const pa_proplist *list, const char *key)
{
    return text(list ? pa_proplist_gets(list, key) : nullptr);
}

Classification::Properties properties(const pa_proplist *list)
{
    Classification::Properties kept;
    for (const QString &key : Classification::keys()) {
        if (const char *value = list ? pa_proplist_gets(list, key.toUtf8().constData()) : nullptr)
            kept.insert(key, QString::fromUtf8(value));
    }
    return kept;
}

// PipeWire's key, then PulseAudio's.
QString codec(const pa_proplist *list)
{
    for (const char *key : {"api.bluez5.codec", "bluetooth.codec"}) {
        if (const char *value = list ? pa_proplist_gets(list, key) : nullptr)
            return QString::fromUtf8(value);
    }
    return {};
}

std::optional<quint32> optionalIndex(std::uint32_t value)
{
    return value == PA_INVALID_INDEX ? std::nullopt : std::optional<quint32>(value);
}

} // namespace

SinkReport sinkReport(const pa_sink_info &info)
{
    return {info.index,
            {DeviceKind::Sink, text(info.name), text(info.description), properties(info.proplist), info.sample_spec.rate,
             info.state == PA_SINK_RUNNING, info.state == PA_SINK_SUSPENDED, info.mute != 0, {}, codec(info.proplist)},
            optionalIndex(info.card)};
}

// A microphone on a port the server knows is empty (a jack with nothing in it) hears nothing;
// an unknown availability (no jack detection) is taken as usable.
SourceReport sourceReport(const pa_source_info &info)
{
    const bool available = !info.active_port || info.active_port->available != PA_PORT_AVAILABLE_NO;
    return {info.index,
            {DeviceKind::Source, text(info.name), text(info.description), properties(info.proplist), info.sample_spec.rate,
             info.state == PA_SOURCE_RUNNING, info.state == PA_SOURCE_SUSPENDED, info.mute != 0, {}, codec(info.proplist), available},
            optionalIndex(info.card), info.monitor_of_sink != PA_INVALID_INDEX};
}

CardReport cardReport(const pa_card_info &info)
{
    Card card;
    card.name = text(info.name);
    const auto kept = properties(info.proplist);
    if (Classification::isBluetooth(kept))
        card.bluetoothAddress = Classification::bluetoothAddress(kept).value_or(QString());
    card.activeProfile = info.active_profile2 ? text(info.active_profile2->name) : QString();
    for (std::uint32_t i = 0; i < info.n_profiles; ++i) {
        const pa_card_profile_info2 *profile = info.profiles2[i];
        const QString name = text(profile->name);
        card.profiles.append({name, text(profile->description), profile->priority, profile->available != 0, profileKind(name)});
    }
    return {info.index, card};
}

// PipeWire names the device a stream asked for in its properties, and marks a stream that may
// not be moved; without either the stream follows the default. A move made later (a sound
// settings page) is kept in PipeWire's metadata, which a pulse client cannot read. PulseAudio
// does not tell. A level meter's peak-detect stream is `stream.monitor` on PipeWire and
// resampled by "peaks" on PulseAudio.
StreamReport streamReport(const pa_source_output_info &info, bool pipewire)
{
    std::optional<bool> follows;
    bool measures = false;
    if (pipewire) {
        const auto has = [&](const char *key) { return info.proplist && pa_proplist_contains(info.proplist, key) == 1; };
        follows = !has("target.object") && !has("node.target") && property(info.proplist, "node.dont-reconnect") != u"true";
        measures = property(info.proplist, "stream.monitor") == u"true";
    } else {
        measures = text(info.resample_method) == u"peaks";
    }
    return {RecordingStream{info.index, {}, follows, measures}, info.source};
}

ServerReport serverReport(const pa_server_info &info)
{
    return {text(info.server_name).contains(u"PipeWire"), text(info.default_sink_name), text(info.default_source_name)};
}

} // namespace calmport
