#pragma once

#include <QJsonObject>
#include <QString>

namespace calmport::test {

// What the sandbox's sound server calls a Bluetooth headset's profiles, devices and properties.
struct HeadsetNames
{
    QString card;
    QString a2dpProfile;
    QString handsFreeProfile;
    QString a2dpSink;
    QString handsFreeSink;
    QString handsFreeSource;   // what an app records the headset's microphone from
    QString api;          // device.api
    QString pathProperty; // holds the BlueZ device's object path
    // WirePlumber 0.5 (with PipeWire 1.x) shows the microphone as a loopback source that stays
    // while the headset plays A2DP and keeps its own rate (48 kHz) in the call profile.
    bool loopbackSource = false;

    static HeadsetNames of(const QString &address);
};

// The entry of `kind` ("cards", "sinks", "sources") with this name, or an empty object.
QJsonObject listed(const QString &kind, const QString &name);
// The rate of a listed sink or source in hertz, 0 when unknown.
int rateOf(const QJsonObject &device);

} // namespace calmport::test
