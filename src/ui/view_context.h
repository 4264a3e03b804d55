#pragma once

#include <QString>
#include <QVariantMap>


namespace calmport {

class DeviceManager;
class Engine;
class FixHotkey;
class HistoryLog;
class LaunchAtLogin;
class Preferences;
class TrayHost;
class Updates;

// What every view is built with: the engine, the services around it, the device manager and
// the history it observes, the views' settings, and the few facts of the running program.
struct ViewContext
{
    Engine &engine;
    FixHotkey &hotkey;
    LaunchAtLogin &launchAtLogin;
    Updates &updates;
    DeviceManager &devices;
    HistoryLog &history;
    Preferences &prefs;
    // The running bundle's information dictionary (short version, build number).
    QVariantMap appInfo = {};
    // The product's web host: the About link and the update banner's failure text.
    QString webHost = QStringLiteral(CALMPORT_WEB_HOST);
    // Whether this copy can send usage events at all: only an installed bundle does.
    bool sendsUsage = true;
    // The session's tray host, followed by the window's line about it; none: not told.
    const TrayHost *trayHost = nullptr;
};

} // namespace calmport
