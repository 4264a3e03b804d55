#pragma once

#include "bluetooth_world.h"

#include "bluetooth/bluez_backend.h"

#include <QDBusMessage>
#include <QVariantList>

#include <memory>

namespace calmport::test {

// The BlueZ backend over the simulated BlueZ (tests/bluetooth/bluez_sim) on the private
// system bus. Making one resets the simulation, then starts a fresh backend.
class BluezWorld final : public BluetoothWorld
{
public:
    BluezWorld();

    // A test control of the simulation (org.bluez.Mock on /); an error reply on failure.
    static QDBusMessage control(const QString &method, const QVariantList &arguments = {});
    static bool ok(const QDBusMessage &reply) { return reply.type() == QDBusMessage::ReplyMessage; }

    bool ready() const { return m_ready; }
    BluezBackend &bluez() { return *m_backend; }
    // Waits until the backend sees the device in this state (absent when `present` is false).
    bool seen(const QString &address, bool connected, bool present = true);

    BluetoothBackend &backend() override { return *m_backend; }
    PowerBackend &power() override { return *m_backend; }
    bool addPaired(const QString &address, const QString &name, bool connected) override;
    bool refuse(const QString &address) override;
    bool setPowerBehaviour(Power behaviour) override;
    int connectCalls(const QString &address) override;
    QList<bool> powerRequests() override;

private:
    bool m_ready = false;
    std::unique_ptr<BluezBackend> m_backend;
};

} // namespace calmport::test
