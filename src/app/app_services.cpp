// The composition root: the real services behind the program's engine and device manager.
#include "app_services.h"

#include "audio/audio_system.h"
#include "audio/pulse_sound_server.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/bluez_backend.h"
#include "bluetooth/busy_device.h"
#include "bluetooth/headsets.h"
#include "core/clock.h"
#include "core/detach.h"
#include "core/favorites.h"
#include "core/history_log.h"
#include "core/settings.h"
#include "devices/device_manager.h"
#include "engine/engine.h"
#include "engine/engine_services.h"
#include "notifications/notifier.h"
#include "notifications/shared_notifier.h"
#include "rules/connected_no_sound_rule.h"
#include "rules/mic_codec_rule.h"
#include "rules/reselect_output_rule.h"
#include "rules/restart_bluetooth_rule.h"
#include "rules/stuck_low_quality_rule.h"
#include "session/login_item.h"
#include "session/logind_session_watcher.h"
#include "session/logind_sleep_watcher.h"
#include "shortcut/hotkey.h"
#include "telemetry/crash_reports.h"
#include "telemetry/telemetry.h"
#include "updates/bundle.h"
#include "updates/updater.h"
#include "updates/web_host.h"

#include <QCoreApplication>

#include <functional>

namespace calmport {

// Builds the long-lived services on the heap and wires them to each other by reference, then
// creates the engine, the engine's services and the device manager in the body. Members are
// initialised in the order the class declares them, whatever the order written here, so a service
// must be declared after those it dereferences: settings before favorites, the sound server before
// audio, bluez before bluetooth. The notifier's callback captures `this` and reads `engine` only
// when it runs, which lets the notifier exist before the engine that needs it. The login item
// takes the path of the running executable, so a QCoreApplication must already exist.
AppServices::AppServices()
    : settings(std::make_unique<Settings>(Settings::defaultPath()))
    , favorites(std::make_unique<Favorites>(*settings))
    , history(std::make_unique<HistoryLog>(*settings, Clock::system()))
    , soundServer(std::make_unique<PulseSoundServer>())
    , audio(std::make_unique<AudioSystem>(*soundServer))
    , bluez(std::make_unique<BluezBackend>())
    , bluetooth(std::make_unique<BluetoothSystem>(*bluez, Clock::system()))
    , bluetoothPower(std::make_unique<BluetoothPower>(*bluez, Clock::system()))
    , headsets(std::make_unique<Headsets>(*audio, *bluetooth, Clock::system(), *settings))
    , busyDevice(std::make_unique<BusyDevice>())
    , interlock(std::make_unique<BluetoothInterlock>())
    , sleep(std::make_unique<LogindSleepWatcher>())
    , session(std::make_unique<LogindSessionWatcher>())
    , loginItem(std::make_unique<LoginItem>(QCoreApplication::applicationFilePath()))
    , updater(std::make_unique<Updater>(Bundle::running(), WebHost::product()))
    , telemetry(std::make_unique<Telemetry>(*settings, Clock::system(), Bundle::running(), WebHost::product(), CrashReports::defaultFolder()))
    // A pressed Fix reaches the engine made just after.
    , notifier(std::make_unique<SharedNotifier>(Notifier::factory(), [this](const QString &ruleID) { detach(Engine::fixById(engine.get(), ruleID)); }))
{
    // The microphone rule is the engine's, and the fix the device manager's block runs.
    std::shared_ptr<const Rule> microphone = std::make_shared<MicCodecRule>(*audio, *headsets, Clock::system());
    // Passes a copy of the pointer, so `microphone` still holds the rule for makeDevices below.
    // The engine has to come first, because both the engine services and the device manager are
    // built from `*engine`.
    engine = makeEngine(microphone);
    engineServices = std::make_unique<EngineServices>(
        *engine, EngineServicesDeps{*settings, Clock::system(), Hotkey::factory(), *loginItem, *updater, *telemetry, *history});
    // The last use of the local pointer, so it is moved. Moving it in the makeEngine call instead
    // would hand the device manager a null rule.
    devices = makeDevices(std::move(microphone));
    loginItem->followProgram();
}

// Defaulted here, where the headers above make the service types complete, as unique_ptr needs in
// order to delete them. Members are destroyed in reverse order of declaration, so a service
// declared after the ones it refers to is gone before them.
AppServices::~AppServices() = default;

// Gathers the rules into one list and hands it to a new engine with the services they work on.
// `reselect` goes into the list as a copy, because the same object is needed again as
// `fixWhenNothing`; moving it there would leave that field null.
std::unique_ptr<Engine> AppServices::makeEngine(std::shared_ptr<const Rule> microphone)
{
    Clock &clock = Clock::system();
    // With nothing detected, Fix now re-selects the output: crackling shows in no device's state.
    auto reselect = std::make_shared<ReselectOutputRule>(*audio, clock, *settings);
    // Both headset rules' fixes leave the call profile: the one `Headsets` tells a return the
    // user's choice.
    RuleList rules{
        std::move(microphone),
        std::make_shared<StuckLowQualityRule>(*audio, *bluetooth, *headsets, *session, clock),
        reselect,
        std::make_shared<RestartBluetoothRule>(*bluetooth, *bluetoothPower, *favorites, *interlock, clock),
        std::make_shared<ConnectedNoSoundRule>(*audio, *bluetooth, *headsets, *session, *busyDevice, clock),
    };
    // The designated initialisers must follow the order in which EngineDeps declares its fields,
    // so a new one has to be placed to match. The services are dereferenced without a check and
    // stay owned by this object, while the list and the fallback rule are moved in.
    return std::make_unique<Engine>(EngineDeps{.settings = *settings,
                                               .clock = clock,
                                               .audio = *audio,
                                               .bluetooth = *bluetooth,
                                               .interlock = *interlock,
                                               .session = *session,
                                               .history = *history,
                                               .notifier = *notifier,
                                               .usage = *telemetry,
                                               .rules = std::move(rules),
                                               .fixWhenNothing = std::move(reselect)});
}

// Reads `engine`, so it may be called only once the constructor has assigned it.
std::unique_ptr<DeviceManager> AppServices::makeDevices(std::shared_ptr<const Rule> microphone)
{
    // `microphoneFix` is the same rule object the engine has in its list, not a second instance,
    // so any state the rule keeps is common to both. Shared ownership keeps it alive until the
    // last holder lets go.
    return std::make_unique<DeviceManager>(DeviceManagerDeps{.settings = *settings,
                                                             .clock = Clock::system(),
                                                             .engine = *engine,
                                                             .history = *history,
                                                             .audio = *audio,
                                                             .bluetooth = *bluetooth,
                                                             .headsets = *headsets,
                                                             .sleep = *sleep,
                                                             .session = *session,
                                                             .busyDevice = *busyDevice,
                                                             .notifier = *notifier,
                                                             .usage = *telemetry,
                                                             .microphoneFix = std::move(microphone)});
}

} // namespace calmport
