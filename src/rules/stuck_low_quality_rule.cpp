#include "stuck_low_quality_rule.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace calmport {

bool StuckLowQualityRule::detect() const
{
    const auto output = m_audio.defaultOutput();
    if (!output || !output->isBluetooth())
        return false;
    const auto rate = m_audio.sampleRate(*output);
    if (!rate || *rate > lowRateCeiling)
        return false;
    const auto input = m_audio.defaultInput();
    if (!input)
        return true;
    // A Bluetooth microphone in use means a call, which explains the low rate.
    if (input->isBluetooth())
        return !m_audio.isRunning(*input);
    return true;
}

QCoro::Task<FixOutcome> StuckLowQualityRule::fix() const
{
    const auto output = m_audio.defaultOutput();
    if (!output)
        co_return FixOutcome::failed(QStringLiteral("no output device"));
    // Reconnecting blocks for seconds: run it on the pool and resume here.
    QFuture<FixOutcome> work = QtConcurrent::run(&StuckLowQualityRule::reconnect, &m_bluetooth, *output);
    co_return co_await work;
}

FixOutcome StuckLowQualityRule::reconnect(const BluetoothSystem *bluetooth, const AudioDevice &output)
{
    const auto device = bluetooth->deviceFor(output);
    if (!device)
        return FixOutcome::failed(QStringLiteral("Bluetooth device for ") + output.name + QStringLiteral(" not found"));
    if (bluetooth->reconnect(*device))
        return FixOutcome::fixed(output.name + QStringLiteral(" reconnected"));
    return FixOutcome::failed(QStringLiteral("could not reconnect ") + output.name);
}

} // namespace calmport
