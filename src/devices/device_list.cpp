// The device list kept current from BlueZ's and the sound server's announcements, and the
// low-battery notice.
#include "device_manager.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include "audio/audio_system.h"
#include "audio/headset_mode.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/headsets.h"
#include "engine/engine.h"

#include <algorithm>

namespace calmport {
namespace {

// The sound server cannot have a device for a headset whose LE Audio BlueZ keeps off. The row
// has room for the cause, the log for where to change it; the system's file is the person's.
const QString leAudioOffLine = QStringLiteral("No sound: LE Audio is off in BlueZ");
const QString leAudioOffWhere = QStringLiteral("(Experimental and KernelExperimental in /etc/bluetooth/main.conf)");

bool showsLeAudioOff(const Peer &peer)
{
    return peer.connected && peer.mode == leAudioOffLine;
}

// A headset in the mode its owner picked says so in its row: a state, not a problem.
bool showsChoice(const Peer &peer)
{
    const auto active = std::ranges::find_if(peer.profiles, &HeadsetProfile::active);
    if (active == peer.profiles.end())
        return false;
    const ProfileKind kind = profileKind(active->name);
    switch (peer.chosenMode) {
    case HeadsetMode::CallMode:
        return kind == ProfileKind::HeadsetHandsFree;
    case HeadsetMode::KeepHighQuality:
        return isHighQuality(kind);
    case HeadsetMode::HighQuality:
    case HeadsetMode::Default:
        return false;
    }
    return false;
}

} // namespace

void DeviceManager::observeDevices()
{
    if (!m_deps.bluetooth)
        return;
    connect(&m_deps.bluetooth->changes(), &BluetoothChanges::changed, this, &DeviceManager::updateDevices);
    // What a headset is doing changes with its card and sink.
    if (m_deps.audio)
        connect(&m_deps.audio->server(), &SoundServer::changed, this, &DeviceManager::updateDevices);
    // Restarting Bluetooth drops and brings back the connections: the list is read again.
    connect(&m_deps.engine, &Engine::fixEnded, this, [this](RuleKind kind) {
        if (kind == RuleKind::RestartBluetooth)
            refreshDevices();
    });
}

QList<Peer> DeviceManager::currentPeers() const
{
    QList<Peer> peers = m_deps.bluetooth->peers();
    if (m_deps.headsets) {
        for (Peer &peer : peers) {
            if (!peer.connected)
                continue;
            const HeadsetId headset = HeadsetId::fromAddress(peer.address);
            HeadsetAudio audio = m_deps.headsets->audio(headset);
            peer.mode = std::move(audio.mode);
            peer.card = std::move(audio.card);
            peer.sink = std::move(audio.sink);
            peer.isDefaultSink = audio.isDefaultSink;
            peer.profiles = std::move(audio.profiles);
            if (peer.card.isEmpty() && peer.leAudioOff)
                peer.mode = leAudioOffLine;
            peer.chosenMode = m_deps.headsets->mode(headset);
            if (showsChoice(peer))
                peer.mode += QStringLiteral(" · as you chose");
        }
    }
    return peers;
}

void DeviceManager::updateDevices()
{
    bringBackCallModes();
    QList<Peer> peers = currentPeers();
    for (const Peer &peer : std::as_const(peers)) {
        const auto before = std::find_if(m_devices.cbegin(), m_devices.cend(), [&](const Peer &old) { return old.address == peer.address; });
        if (showsLeAudioOff(peer) && (before == m_devices.cend() || !showsLeAudioOff(*before)))
            qCInfo(lcBluetooth).noquote() << peer.shownName() << "-" << leAudioOffLine << leAudioOffWhere;
    }
    // Announced only when something shows differently: BlueZ and the server talk often.
    if (peers != m_devices)
        setDevices(std::move(peers));
    warnLowBattery();
}

void DeviceManager::warnLowBattery()
{
    const bool wanted = m_deps.settings.boolValue(SettingsKeys::lowBatteryNotice, true);
    const int level = lowBatteryLevel();
    for (const Peer &peer : std::as_const(m_devices)) {
        if (!peer.battery)
            continue;
        // Charged above the mark (seen connected or at reconnection): the next fall is news.
        if (*peer.battery > level) {
            m_batteryWarned.remove(peer.address);
            continue;
        }
        if (!peer.connected || m_batteryWarned.contains(peer.address))
            continue;
        m_batteryWarned.insert(peer.address);
        if (!wanted)
            continue;
        if (IssueNotifier *poster = m_deps.notifier)
            poster->notice(QStringLiteral("battery:") + peer.address,
                           QStringLiteral("%1 battery low (%2%)").arg(peer.name, QString::number(*peer.battery)));
    }
}

int DeviceManager::lowBatteryLevel() const
{
    const qint64 stored = m_deps.settings.integer(SettingsKeys::lowBatteryLevel);
    return std::ranges::find(lowBatteryLevels, stored) != lowBatteryLevels.end() ? int(stored) : defaultLowBattery;
}

void DeviceManager::setLowBatteryLevel(int percent)
{
    if (std::ranges::find(lowBatteryLevels, percent) == lowBatteryLevels.end())
        return;
    m_deps.settings.setInteger(SettingsKeys::lowBatteryLevel, percent);
    qCInfo(lcSettings) << "low-battery notice at" << percent << "%";
    // A device already at or below the new level is announced now.
    warnLowBattery();
}

} // namespace calmport
