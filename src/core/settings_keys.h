#pragma once

#include <QString>

namespace calmport {

// Keys of the settings store that the engine owns.
namespace SettingsKeys {
inline const QString autoFix = QStringLiteral("autoFix");
inline const QString blockMic = QStringLiteral("blockBluetoothMic");
inline const QString hotkey = QStringLiteral("hotkeyEnabled");
inline const QString fixCount = QStringLiteral("fixCount");
inline const QString log = QStringLiteral("log");
inline const QString favoriteAddresses = QStringLiteral("favoriteAddresses");
inline const QString shortcut = QStringLiteral("shortcut");
inline const QString didShowMainWindowOnce = QStringLiteral("didShowMainWindowOnce");
// Bool: a login start without a tray host has opened the main window once; later ones do not.
inline const QString didShowWindowAtLoginWithoutTray = QStringLiteral("didShowWindowAtLoginWithoutTray");
inline const QString didFinishWelcome = QStringLiteral("didFinishWelcome");
inline const QString telemetryEnabled = QStringLiteral("telemetryEnabled");
inline const QString telemetryActiveDay = QStringLiteral("telemetryActiveDay");
inline const QString telemetryCrashCheck = QStringLiteral("telemetryCrashCheck");
inline const QString installID = QStringLiteral("installID");
// Bool: announce a connected device's low battery (true when absent).
inline const QString lowBatteryNotice = QStringLiteral("notifyLowBattery");
// Integer: the battery percentage at or below which that notice comes (15 when absent).
inline const QString lowBatteryLevel = QStringLiteral("lowBatteryLevel");
// Dictionary: the mode picked for each headset, by address (HeadsetModes).
inline const QString headsetModes = QStringLiteral("headsetModes");
// Bool, one per detected problem: whether automatic fixing takes it on (true when absent).
inline QString autoFixFor(const QString &ruleId)
{
    return QStringLiteral("autoFix.") + ruleId;
}
} // namespace SettingsKeys

// The four keys that choose the tray panel's sections (true when absent).
namespace MenuPrefs {
inline const QString devices = QStringLiteral("menuShowDevices");
inline const QString actions = QStringLiteral("menuShowActions");
inline const QString lastResult = QStringLiteral("menuShowLastResult");
inline const QString counter = QStringLiteral("menuShowCounter");
} // namespace MenuPrefs

} // namespace calmport
