#pragma once

#include <QString>

// Texts that send the user to a facility of the system, or name keys or makers, worded for
// Linux desktops. Kept together so the wording can be reviewed in one place.
namespace calmport::PlatformTexts {

// The menu's line is short; the window and the panel give the hint beside it.
inline const QString noPairedDevicesLine = QStringLiteral("No paired devices");
inline const QString noPairedDevices =
    QStringLiteral("No paired devices. If you have some, make sure the Bluetooth service is running and the adapter is on.");

inline const QString usageDataFooter =
    QStringLiteral("Sends which fix ran and whether it worked, the app and system version, and a random install number. "
                   "Never device names or anything about you.");

// The main window's line where no tray host shows icons.
inline const QString noTrayLine = QStringLiteral("This desktop shows no tray. On GNOME, the AppIndicator extension adds one.");

// What a copy that can never send usage events (a package, a build from source, a bundle
// outside an Applications folder) says instead of offering the switch.
inline const QString sendsNothing = QStringLiteral("This copy of Calmport sends no usage data.");
inline const QString sendsNothingDetail =
    QStringLiteral("This copy of Calmport sends no usage data. Only the portable bundle, installed in an Applications folder, can "
                   "share anonymous usage data.");

inline const QString welcomeNote = QStringLiteral("Calmport lives in the system tray. It needs the Bluetooth service to be running.");

// The tab and the heading that choose what the tray panel shows.
inline const QString panelTab = QStringLiteral("Tray");

inline const QString panelSection = QStringLiteral("Show in the tray panel");

inline const QString autoConnectFooter =
    QStringLiteral("Auto-connect brings a device back when Calmport starts, after your computer wakes and after a Bluetooth "
                   "restart. Useful for headphones that do not reconnect on their own.");

inline const QString shortcutFooter =
    QStringLiteral("Click the shortcut, then press a key together with Ctrl, Alt or Super. It fixes whatever is detected, or "
                   "re-selects the sound output when nothing is. If it stays off, another app already uses that combination.");

// Under the shortcut while the desktop does not let it be registered.
inline const QString bindFixNowCommand =
    QStringLiteral("This desktop does not let Calmport register the shortcut. Bind the command calmport --fix-now to a key in "
                   "your desktop's keyboard settings instead.");

inline const QString resetShortcut = QStringLiteral("Reset to Ctrl+Alt+Super+U");

inline const QString aboutNote = QStringLiteral("An independent app. Not affiliated with any desktop or hardware maker.");

} // namespace calmport::PlatformTexts
