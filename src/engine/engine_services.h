#pragma once

#include "session/launch_at_login.h"
#include "shortcut/fix_hotkey.h"
#include "updates/updates.h"

namespace calmport {

class Clock;
class Engine;
class HistoryLog;
class Settings;
class UsageEvents;

// What the services around the engine are made from.
struct EngineServicesDeps
{
    Settings &settings;
    Clock &clock;
    HotkeyFactory makeHotkey;
    LoginItemService &loginItem;
    UpdateService &updater;
    UsageEvents &usage;
    HistoryLog &history; // an installation's outcome
};

// The Fix now hot key, the login item's switch, the update checks and the usage events, wired
// to the engine: a press runs its fixNow; an installation's outcome goes to the history. Made
// right after the engine, gone before it; the views observe the members.
class EngineServices
{
public:
    // Sends the launch's usage events, starts the crash-report check and the update checks.
    EngineServices(Engine &engine, EngineServicesDeps deps);
    ~EngineServices();
    EngineServices(const EngineServices &) = delete;
    EngineServices &operator=(const EngineServices &) = delete;

    // The program is going: the hot key is let go, then an update check or installation in
    // progress is cancelled, or, past its swap, finished and relaunched (Updates::shutDown()).
    // Returns once no service work runs any more. Idempotent; the destructor calls it.
    void shutDown();

    FixHotkey hotkey;
    LaunchAtLogin launchAtLogin;
    Updates updates;

private:
    bool m_shutDown = false;
};

} // namespace calmport
