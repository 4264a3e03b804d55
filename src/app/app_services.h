#pragma once

#include <memory>

namespace calmport {

class BluetoothPower;
class BluetoothSystem;
class BluezBackend;
class Favorites;
class LogindSleepWatcher;
class Settings;

// The long-lived real services of the running program (the tests build their own).
class AppServices
{
public:
    static AppServices &instance();
    ~AppServices();

    std::unique_ptr<Settings> settings;
    std::unique_ptr<Favorites> favorites;
    std::unique_ptr<BluezBackend> bluez;
    std::unique_ptr<BluetoothSystem> bluetooth;
    std::unique_ptr<BluetoothPower> bluetoothPower;
    std::unique_ptr<LogindSleepWatcher> sleep;

private:
    AppServices();
};

} // namespace calmport
