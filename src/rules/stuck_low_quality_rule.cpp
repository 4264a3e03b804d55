#include "stuck_low_quality_rule.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"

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
    // Named tasks: g++ 12 destroys temporaries inside a co_await expression twice.
    QCoro::Task<FixOutcome> reconnecting = reconnect(m_bluetooth, *output);
    co_return co_await reconnecting;
}

QCoro::Task<FixOutcome> StuckLowQualityRule::reconnect(const BluetoothSystem &bluetooth, AudioDevice output)
{
    const auto device = bluetooth.deviceFor(output);
    if (!device)
        co_return FixOutcome::failed(QStringLiteral("Bluetooth device for ") + output.name + QStringLiteral(" not found"));
    QCoro::Task<bool> reconnecting = bluetooth.reconnect(*device);
    if (const bool back = co_await reconnecting; back)
        co_return FixOutcome::fixed(output.name + QStringLiteral(" reconnected"));
    co_return FixOutcome::failed(QStringLiteral("could not reconnect ") + output.name);
}

} // namespace calmport
