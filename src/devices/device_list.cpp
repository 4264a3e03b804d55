#include "device_list.h"

#include "audio/headset_mode.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/headsets.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "notifications/issue_notifier.h"

#include <algorithm>

namespace calmport {
namespace {

// The sound server cannot have a device for a headset whose LE Audio BlueZ keeps off. The row
// has room for the cause, the log for where to change it; the system's file is the person's.
const QString leAudioOffLine = QStringLiteral("No sound: LE Audio is off in BlueZ");
const QString leAudioOffWhere = QStringLiteral("(Experimental and KernelExperimental in /etc/bluetooth/main.conf)");

bool showsLeAudioOff(const DeviceRow &row)
{
    return row.connected && row.mode == leAudioOffLine;
}

// A headset in the mode its owner picked says so in its row: a state, not a problem.
bool showsChoice(const DeviceRow &row)
{
    const auto active = std::ranges::find_if(row.profiles, &HeadsetProfile::active);
    if (active == row.profiles.end())
        return false;
    const ProfileKind kind = profileKind(active->name);
    switch (row.chosenMode) {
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

DeviceList::DeviceList(Settings &settings, const BluetoothSystem &bluetooth, const Headsets &headsets, IssueNotifier &notifier)
    : m_settings(settings), m_bluetooth(bluetooth), m_headsets(headsets), m_notifier(notifier)
{
}

QList<DeviceRow> DeviceList::read() const
{
    QList<DeviceRow> rows;
    for (const PairedDevice &device : m_bluetooth.pairedDevices())
        rows.append(DeviceRow{device.address, device.shownName(), device.connected, device.battery, device.leAudioOff});
    std::stable_sort(rows.begin(), rows.end(), [](const DeviceRow &a, const DeviceRow &b) {
        if (a.connected != b.connected)
            return a.connected;
        return a.name.toLower() < b.name.toLower();
    });
    for (DeviceRow &row : rows) {
        if (!row.connected)
            continue;
        const HeadsetId headset = HeadsetId::fromAddress(row.address);
        HeadsetAudio audio = m_headsets.audio(headset);
        row.mode = std::move(audio.mode);
        row.card = std::move(audio.card);
        row.sink = std::move(audio.sink);
        row.isDefaultSink = audio.isDefaultSink;
        row.profiles = std::move(audio.profiles);
        if (row.card.isEmpty() && row.leAudioOff)
            row.mode = leAudioOffLine;
        row.chosenMode = m_headsets.mode(headset);
        if (showsChoice(row))
            row.mode += QStringLiteral(" · as you chose");
    }
    return rows;
}

void DeviceList::publish(QList<DeviceRow> rows)
{
    m_rows = std::move(rows);
    Q_EMIT changed();
}

void DeviceList::refresh()
{
    // The stack's list is mirrored in memory: reading it costs no wait.
    publish(read());
    warnLowBattery();
}

void DeviceList::update()
{
    QList<DeviceRow> rows = read();
    for (const DeviceRow &row : std::as_const(rows)) {
        const auto before = std::ranges::find(m_rows, row.address, &DeviceRow::address);
        if (showsLeAudioOff(row) && (before == m_rows.cend() || !showsLeAudioOff(*before)))
            qCInfo(lcBluetooth).noquote() << row.name << "-" << leAudioOffLine << leAudioOffWhere;
    }
    if (rows != m_rows)
        publish(std::move(rows));
    warnLowBattery();
}

void DeviceList::warnLowBattery()
{
    const bool wanted = m_settings.boolValue(SettingsKeys::lowBatteryNotice, true);
    const int level = lowBatteryLevel();
    for (const DeviceRow &row : std::as_const(m_rows)) {
        if (!row.battery)
            continue;
        // Charged above the mark (seen connected or at reconnection): the next fall is news.
        if (*row.battery > level) {
            m_batteryWarned.hush(row.address);
            continue;
        }
        if (!row.connected || !m_batteryWarned.isNews(row.address))
            continue;
        if (wanted)
            m_notifier.notice(QStringLiteral("battery:") + row.address,
                               QStringLiteral("%1 battery low (%2%)").arg(row.name, QString::number(*row.battery)));
    }
}

int DeviceList::lowBatteryLevel() const
{
    const qint64 stored = m_settings.integer(SettingsKeys::lowBatteryLevel);
    return std::ranges::find(lowBatteryLevels, stored) != lowBatteryLevels.end() ? int(stored) : defaultLowBattery;
}

void DeviceList::setLowBatteryLevel(int percent)
{
    if (std::ranges::find(lowBatteryLevels, percent) == lowBatteryLevels.end())
        return;
    m_settings.setInteger(SettingsKeys::lowBatteryLevel, percent);
    qCInfo(lcSettings) << "low-battery notice at" << percent << "%";
    // A device already at or below the new level is announced now.
    warnLowBattery();
}

} // namespace calmport
