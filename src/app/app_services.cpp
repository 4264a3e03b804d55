// The composition root: the real services behind the process's one engine.
#include "app_services.h"

#include "session/login_item.h"
#include "audio/audio_system.h"
#include "audio/pulse_sound_server.h"
#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/bluez_backend.h"
#include "core/clock.h"
#include "engine/engine.h"
#include "core/favorites.h"
#include "session/logind_session_watcher.h"
#include "session/logind_sleep_watcher.h"
#include "core/settings.h"
#include "notifications/notifier.h"
#include "rules/connected_no_sound_rule.h"
#include "rules/headset_memory.h"
#include "rules/mic_codec_rule.h"
#include "rules/reselect_output_rule.h"
#include "rules/restart_bluetooth_rule.h"
#include "rules/stuck_low_quality_rule.h"
#include "shortcut/hotkey.h"
#include "telemetry/crash_reports.h"
#include "telemetry/telemetry.h"
#include "updates/bundle.h"
#include "updates/updater.h"
#include "updates/web_host.h"

#include <QCoreApplication>

namespace calmport {

AppServices &AppServices::instance()
{
    static AppServices services;
    return services;
}

AppServices::AppServices()
    : settings(std::make_unique<Settings>(Settings::defaultPath()))
    , favorites(std::make_unique<Favorites>(*settings))
    , soundServer(std::make_unique<PulseSoundServer>())
    , audio(std::make_unique<AudioSystem>(*soundServer))
    , bluez(std::make_unique<BluezBackend>())
    , bluetooth(std::make_unique<BluetoothSystem>(*bluez, Clock::system()))
    , bluetoothPower(std::make_unique<BluetoothPower>(*bluez, Clock::system()))
    , sleep(std::make_unique<LogindSleepWatcher>())
    , session(std::make_unique<LogindSessionWatcher>())
    , loginItem(std::make_unique<LoginItem>(QCoreApplication::applicationFilePath()))
    , updater(std::make_unique<Updater>(Bundle::running(), WebHost::product()))
    , telemetry(new Telemetry(*settings, Clock::system(), Bundle::running(), WebHost::product(), CrashReports::defaultFolder(), QCoreApplication::instance()))
{
    loginItem->followProgram();
}

AppServices::~AppServices() = default;

Engine &Engine::shared()
{
    static Engine *engine = [] {
        AppServices &services = AppServices::instance();
        // Both headset rules' fixes leave the call profile: one memory tells a return the user's choice.
        auto memory = std::make_shared<HeadsetMemory>(*services.audio, services.bluetooth->clock());
        auto stuck = std::make_shared<StuckLowQualityRule>(*services.audio, *services.bluetooth, memory);
        stuck->followSession(*services.session);
        RuleList rules{
            std::make_shared<MicCodecRule>(*services.audio, *services.bluetooth, memory),
            stuck,
            std::make_shared<ReselectOutputRule>(*services.audio, Clock::system(), *services.settings),
            std::make_shared<RestartBluetoothRule>(*services.bluetooth, *services.bluetoothPower, *services.favorites),
        };
        auto noSound = std::make_shared<ConnectedNoSoundRule>(*services.audio, *services.bluetooth);
        noSound->followSession(*services.session);
        rules.push_back(noSound);
        EngineDeps deps{*services.settings, Clock::system(), std::move(rules)};
        deps.audio = services.audio.get();
        deps.bluetooth = services.bluetooth.get();
        deps.sleep = services.sleep.get();
        deps.session = services.session.get();
        deps.loginItem = services.loginItem.get();
        deps.makeHotkey = Hotkey::factory();
        deps.makeNotifier = Notifier::factory();
        deps.updater = services.updater.get();
        deps.usage = services.telemetry;
        // A profile picked in Calmport's menus: a call mode stays the user's until high quality
        // is picked again.
        deps.profileChosen = [stuck](const QString &card, const QString &profile) {
            if (profileKind(profile) == ProfileKind::Call)
                stuck->memory().noteUserChoice(card);
            else if (profileKind(profile) == ProfileKind::HighQuality)
                stuck->memory().noteHighQualityChoice(card);
        };
        auto *made = new Engine(std::move(deps), QCoreApplication::instance());
        noSound->followBusyDevice([made] { return made->busyDevice(); });
        return made;
    }();
    return *engine;
}

} // namespace calmport
