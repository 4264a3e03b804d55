#pragma once

#include "device_row.h"

#include "core/say_once.h"

#include <QList>
#include <QObject>

#include <array>

namespace calmport {

class BluetoothSystem;
class Headsets;
class IssueNotifier;
class Settings;

// The paired devices as the views show them, read from BlueZ and, for a connected headset,
// from the headsets; and the low-battery notice. Connected devices first, then by name.
// `changed` is emitted on each publication, changed or not.
class DeviceList final : public QObject
{
    Q_OBJECT

public:
    // A connected device's battery at or below the user's level is announced once.
    static constexpr std::array<int, 5> lowBatteryLevels{5, 10, 15, 20, 30};
    static constexpr int defaultLowBattery = 15;

    // Without `bluetooth` the list stays empty; without `headsets` it shows no sound.
    DeviceList(Settings &settings, const BluetoothSystem &bluetooth, const Headsets &headsets, IssueNotifier &notifier);

    const QList<DeviceRow> &rows() const { return m_rows; }
    // Reads the devices again and publishes them.
    void refresh();
    // Reads them again and publishes them only where something shows differently: BlueZ and the
    // server talk often.
    void update();
    // The percentage of the low-battery notice: one of lowBatteryLevels.
    int lowBatteryLevel() const;
    void setLowBatteryLevel(int percent);

Q_SIGNALS:
    void changed();

private:
    QList<DeviceRow> read() const;
    void publish(QList<DeviceRow> rows);
    void warnLowBattery();

    Settings &m_settings;
    const BluetoothSystem &m_bluetooth;
    const Headsets &m_headsets;
    IssueNotifier &m_notifier;
    QList<DeviceRow> m_rows;
    SayOnce m_batteryWarned; // by address, during this discharge
};

} // namespace calmport
