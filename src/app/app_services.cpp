// The composition root: the real services behind the process's one engine.
#include "app_services.h"

#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/bluez_backend.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/favorites.h"
#include "engine/logind_sleep_watcher.h"
#include "engine/settings.h"
#include "rules/restart_bluetooth_rule.h"
#include "rules/stuck_low_quality_rule.h"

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
    , bluez(std::make_unique<BluezBackend>())
    , bluetooth(std::make_unique<BluetoothSystem>(*bluez, Clock::system()))
    , bluetoothPower(std::make_unique<BluetoothPower>(*bluez, Clock::system()))
    , sleep(std::make_unique<LogindSleepWatcher>())
{
}

AppServices::~AppServices() = default;

Engine &Engine::shared()
{
    static Engine *engine = [] {
        AppServices &services = AppServices::instance();
        RuleList rules{
            std::make_shared<RestartBluetoothRule>(*services.bluetooth, *services.bluetoothPower, *services.favorites),
        };
        EngineDeps deps{*services.settings, Clock::system(), std::move(rules)};
        deps.bluetooth = services.bluetooth.get();
        deps.sleep = services.sleep.get();
        return new Engine(std::move(deps), QCoreApplication::instance());
    }();
    return *engine;
}

} // namespace calmport
