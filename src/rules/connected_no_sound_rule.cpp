#include "connected_no_sound_rule.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "core/wait_until.h"

namespace calmport {

ConnectedNoSoundRule::ConnectedNoSoundRule(AudioSystem &audio, BluetoothSystem &bluetooth)
    : m_audio(audio)
    , m_bluetooth(bluetooth)
    , m_watch(std::make_unique<QObject>())
{
    QObject::connect(&m_audio.server(), &SoundServer::changed, m_watch.get(), [this] { followDefaultOutput(); });
    followDefaultOutput();
}

ConnectedNoSoundRule::~ConnectedNoSoundRule() = default;

void ConnectedNoSoundRule::followDefaultOutput()
{
    const auto output = m_audio.defaultOutput();
    if (output && output->isBluetooth() && !output->bluetoothAddress.isEmpty())
        m_lastHeadsetOutput = output->bluetoothAddress;
    else if (output && !m_lastHeadsetOutput.isEmpty() && sinkOf(m_lastHeadsetOutput))
        m_lastHeadsetOutput.clear(); // the headset can still play: the user chose another output
}

bool ConnectedNoSoundRule::hasCard(const QString &address) const
{
    for (const Card &card : m_audio.server().cards()) {
        if (card.bluetoothAddress.compare(address, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<AudioDevice> ConnectedNoSoundRule::sinkOf(const QString &address) const
{
    return m_audio.bluetoothOutput(address);
}

std::optional<BluetoothBackend::Device> ConnectedNoSoundRule::silentDevice() const
{
    // Without a server there is no card for anyone: that is another problem.
    if (!m_audio.server().isReady())
        return std::nullopt;
    const auto busy = m_busyDevice ? m_busyDevice() : std::nullopt;
    for (const auto &device : m_bluetooth.paired()) {
        if (!device.connected || !device.address || *device.address == busy || !BluetoothSystem::offersAudio(device))
            continue;
        if (!hasCard(*device.address))
            return device;
    }
    return std::nullopt;
}

bool ConnectedNoSoundRule::detect() const
{
    return silentDevice().has_value();
}

QCoro::Task<bool> ConnectedNoSoundRule::sinkComes(QString address) const
{
    QCoro::Task<bool> waiting = waitUntil(&m_audio.server(), &SoundServer::changed, m_bluetooth.clock(), sinkTimeout,
                                          [this, address] { return sinkOf(address).has_value(); });
    co_return co_await waiting;
}

QCoro::Task<FixOutcome> ConnectedNoSoundRule::fix() const
{
    const auto device = silentDevice();
    if (!device)
        co_return FixOutcome::failed(QStringLiteral("no connected Bluetooth device without sound"));
    const QString address = *device->address;
    const QString name = device->name.value_or(address);
    const bool wasOutput = m_lastHeadsetOutput.compare(address, Qt::CaseInsensitive) == 0;

    bool back = false;
    if (device->uuids.contains(BluetoothSystem::a2dpSinkUuid.toString(), Qt::CaseInsensitive)) {
        QCoro::Task<bool> asking = m_bluetooth.connectProfile(address, BluetoothSystem::a2dpSinkUuid.toString());
        if (co_await asking) {
            QCoro::Task<bool> coming = sinkComes(address);
            back = co_await coming;
        }
    }
    if (!back) {
        QCoro::Task<bool> reconnecting = m_bluetooth.reconnect(*device);
        if (co_await reconnecting) {
            QCoro::Task<bool> coming = sinkComes(address);
            back = co_await coming;
        }
    }
    const auto sink = sinkOf(address);
    if (!sink)
        co_return FixOutcome::failed(QStringLiteral("no sound device for ") + name);
    if (wasOutput) {
        QCoro::Task<bool> choosing = m_audio.setDefaultOutput(*sink);
        co_await choosing;
    }
    co_return FixOutcome::fixed(name + QStringLiteral(": sound is back"));
}

} // namespace calmport
