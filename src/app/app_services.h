#pragma once

#include <memory>

namespace calmport {

class AudioSystem;
class BluetoothPower;
class BluetoothSystem;
class BluezBackend;
class Favorites;
class LoginItem;
class LogindSessionWatcher;
class LogindSleepWatcher;
class PulseSoundServer;
class Settings;
class Telemetry;
class Updater;

// The long-lived real services of the running program (the tests build their own).
class AppServices
{
public:
    static AppServices &instance();
    ~AppServices();

    std::unique_ptr<Settings> settings;
    std::unique_ptr<Favorites> favorites;
    std::unique_ptr<PulseSoundServer> soundServer;
    std::unique_ptr<AudioSystem> audio;
    std::unique_ptr<BluezBackend> bluez;
    std::unique_ptr<BluetoothSystem> bluetooth;
    std::unique_ptr<BluetoothPower> bluetoothPower;
    std::unique_ptr<LogindSleepWatcher> sleep;
    std::unique_ptr<LogindSessionWatcher> session;
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<Updater> updater;
    Telemetry *telemetry = nullptr; // posts through the event loop of the application, its parent

private:
    AppServices();
};

} // namespace calmport
