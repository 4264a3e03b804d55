#pragma once

#include "sound_types.h"

#include <optional>

// libpulse's reports, declared here so that only .cpp files include libpulse.
struct pa_card_info;
struct pa_server_info;
struct pa_sink_info;
struct pa_source_info;
struct pa_source_output_info;

namespace calmport {

// What the server reports, as Calmport's values. The `card`s and `source`s are the server's
// indexes, resolved to names by SoundMirror.
struct SinkReport
{
    quint32 index = 0;
    SoundDevice device;
    std::optional<quint32> card;
};

struct SourceReport
{
    quint32 index = 0;
    SoundDevice device;
    std::optional<quint32> card;
    bool monitor = false; // a sink's monitor: named, never listed as a microphone
};

struct CardReport
{
    quint32 index = 0;
    Card card;
};

struct StreamReport
{
    RecordingStream stream;
    quint32 source = 0;
};

struct ServerReport
{
    bool pipewire = false; // PipeWire's pulse server rather than PulseAudio
    QString defaultSink;
    QString defaultSource;
};

// Read the properties through libpulse's functions: loadPulseLibrary() has loaded them.
SinkReport sinkReport(const pa_sink_info &info);
SourceReport sourceReport(const pa_source_info &info);
CardReport cardReport(const pa_card_info &info);
// Only PipeWire names a stream's target, so `pipewire` says how to read it.
StreamReport streamReport(const pa_source_output_info &info, bool pipewire);
ServerReport serverReport(const pa_server_info &info);

} // namespace calmport
