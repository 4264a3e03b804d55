#pragma once

#include "bluetooth/bluetooth_backend.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace calmport {
class Clock;
}

namespace calmport::test {

// A Bluetooth stack that the shared behaviour suite can set up and inspect: the in-memory
// double, or the BlueZ backend over the simulated BlueZ.
class BluetoothWorld
{
public:
    enum class Power { Normal, IgnoresOff, StaysOff };

    virtual ~BluetoothWorld() = default;

    virtual BluetoothBackend &backend() = 0;
    virtual PowerBackend &power() = 0;

    // Each returns once the backend sees the change; false when it never did.
    virtual bool addPaired(const QString &address, const QString &name, bool connected) = 0; // empty name: nameless
    virtual bool refuse(const QString &address) = 0;
    virtual bool setPowerBehaviour(Power behaviour) = 0;

    virtual int connectCalls(const QString &address) = 0;
    virtual QList<bool> powerRequests() = 0; // in order
};

using WorldFactory = std::function<std::unique_ptr<BluetoothWorld>(Clock &clock)>;

} // namespace calmport::test
