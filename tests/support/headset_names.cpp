/*
 * Works out the names under which the running sound server lists a Bluetooth headset, and reads
 * entries back from pactl's output by those names.
 */
#include "headset_names.h"

#include "pactl_watch.h"
#include "sound_server.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace calmport::test {

namespace {

// PipeWire's major version as its pulse server reports it ("PulseAudio (on PipeWire 1.4.2)").
int pipeWireMajor()
{
    // "on PipeWire 1.4.2" gives 1. Without a match the captured text is empty and toInt() makes it
    // 0, which counts as older than 1.
    static const QRegularExpression version(QStringLiteral("on PipeWire (\\d+)\\."));
    return version.match(pactl({QStringLiteral("info")}).value_or(QString())).captured(1).toInt();
}

} // namespace

HeadsetNames HeadsetNames::of(const QString &address)
{
    // Works on a copy, as replace() changes the string in place: AA:BB becomes AA_BB. The loopback
    // source further down uses the address with its colons.
    const QString id = QString(address).replace(u':', u'_');
    const QString card = QStringLiteral("bluez_card.") + id;
    if (onPipeWire()) {
        const QString sink = QStringLiteral("bluez_output.%1.1").arg(id); // one name in every profile
        const bool loopback = pipeWireMajor() >= 1;
        return {card,
                QStringLiteral("a2dp-sink"),
                QStringLiteral("headset-head-unit"),
                sink,
                sink,
                loopback ? QStringLiteral("bluez_input.") + address : QStringLiteral("bluez_input.%1.0").arg(id),
                QStringLiteral("bluez5"),
                QStringLiteral("api.bluez5.path"),
                loopback};
    }
    // Here the sink's name ends in the profile, so it differs between A2DP and calls.
    return {card, QStringLiteral("a2dp_sink"), QStringLiteral("handsfree_head_unit"), QStringLiteral("bluez_sink.%1.a2dp_sink").arg(id),
            QStringLiteral("bluez_sink.%1.handsfree_head_unit").arg(id), QStringLiteral("bluez_source.%1.handsfree_head_unit").arg(id),
            QStringLiteral("bluez"), QStringLiteral("bluez.path"), false};
}

QJsonObject listed(const QString &kind, const QString &name)
{
    const QJsonArray entries = pactlList(kind);
    for (const auto &entry : entries) {
        if (entry.toObject().value(u"name").toString() == name)
            return entry.toObject();
    }
    return {};
}

int rateOf(const QJsonObject &device)
{
    // "s16le 2ch 48000Hz" gives 48000, as only digits directly before "Hz" match. The empty object
    // from listed() gives 0.
    static const QRegularExpression hertz(QStringLiteral("(\\d+)Hz"));
    return hertz.match(device.value(u"sample_specification").toString()).captured(1).toInt();
}

} // namespace calmport::test
