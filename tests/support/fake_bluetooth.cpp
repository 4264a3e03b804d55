/*
 * Plays a Bluetooth stack in memory, with paired devices and controllers held in two lists that
 * tests change through setters and the code under test reads and drives through the backend calls.
 * Connection attempts run as coroutines on m_clock and finish in connected(), whether they took
 * time or not. Changes to devices, controllers or their power emit m_changes.changed() after the
 * lists are updated, so a listener reads the new state. Settings for future behaviour, such as
 * refusals and delays, emit nothing and take effect at the next request.
 */
#include "fake_bluetooth.h"

#include "core/clock.h"
#include "core/detach.h"

namespace calmport::test {

// With duplicate addresses the first entry wins. The pointer leads into m_entries and may dangle
// once add() grows the list, so coroutines must look the entry up again after a wait.
FakeBluetooth::Entry *FakeBluetooth::find(const QString &address)
{
    if (address.isEmpty())
        return nullptr; // a device without an address cannot be asked for
    for (auto &entry : m_entries) {
        if (entry.device.address == address)
            return &entry;
    }
    return nullptr;
}

const FakeBluetooth::Entry *FakeBluetooth::find(const QString &address) const
{
    return const_cast<FakeBluetooth *>(this)->find(address);
}

// An empty name selects the first controller, so a device added without a controller name counts
// as being on that one. Null when nothing matches.
FakeBluetooth::Controller *FakeBluetooth::controller(const QString &name)
{
    for (auto &controller : m_controllers) {
        if (name.isEmpty() || controller.name == name)
            return &controller;
    }
    return nullptr;
}

bool FakeBluetooth::isOnController(const Entry &entry)
{
    const Controller *own = controller(entry.controller);
    return own && own->on;
}

void FakeBluetooth::add(PairedDevice device, const QString &controller)
{
    m_entries.append(Entry{std::move(device), controller});
    Q_EMIT m_changes.changed();
}

void FakeBluetooth::addController(const QString &controller, bool on)
{
    m_controllers.append(Controller{controller, on});
    Q_EMIT m_changes.changed();
}

void FakeBluetooth::removeControllers()
{
    m_controllers.clear();
    Q_EMIT m_changes.changed();
}

// Stopping the service removes its controllers, and starting it again does not bring them back; a
// test must call addController().
void FakeBluetooth::setServiceRuns(bool runs)
{
    m_serviceRuns = runs;
    if (!runs)
        m_controllers.clear();
    Q_EMIT m_changes.changed();
}

// Changes the power from outside: unlike setControllerPowered(), it records no request, ignores
// the power behaviour and leaves the devices' connected flags alone.
void FakeBluetooth::setControllerOn(const QString &name, bool on)
{
    if (Controller *found = controller(name)) {
        found->on = on;
        Q_EMIT m_changes.changed();
    }
}

void FakeBluetooth::setConnected(const QString &address, bool connected)
{
    if (Entry *entry = find(address)) {
        entry->device.connected = connected;
        Q_EMIT m_changes.changed();
    }
}

void FakeBluetooth::setBattery(const QString &address, std::optional<int> percent)
{
    if (Entry *entry = find(address)) {
        entry->device.battery = percent;
        Q_EMIT m_changes.changed();
    }
}

// BluezError::None doubles as "not refused", so `refused` with that error has no effect.
void FakeBluetooth::refuse(const QString &address, bool refused, BluezError error)
{
    if (Entry *entry = find(address))
        entry->refusal = refused ? error : BluezError::None;
}

// Read when an attempt begins; one that is already waiting keeps its old delay. Zero or less
// connects without a wait.
void FakeBluetooth::setConnectDelay(const QString &address, std::chrono::nanoseconds delay)
{
    if (Entry *entry = find(address))
        entry->connectDelay = delay;
}

void FakeBluetooth::setAnswerTimeout(std::chrono::nanoseconds timeout)
{
    m_answerTimeout = timeout;
}

void FakeBluetooth::setReconnectsOnPowerOn(const QString &address)
{
    if (Entry *entry = find(address))
        entry->reconnectsOnPowerOn = true;
}

void FakeBluetooth::setPowerBehaviour(PowerBehaviour behaviour, const QString &name)
{
    if (Controller *found = controller(name))
        found->behaviour = behaviour;
}

// A missing list is reported as nullopt, which differs from an empty list of paired devices.
// pairedDevice() still answers.
void FakeBluetooth::setListMissing(bool missing)
{
    m_listMissing = missing;
}

bool FakeBluetooth::isConnected(const QString &address) const
{
    const Entry *entry = find(address);
    return entry && entry->device.connected;
}

int FakeBluetooth::openCalls(const QString &address) const
{
    const Entry *entry = find(address);
    return entry ? entry->openCalls : 0;
}

int FakeBluetooth::closeCalls(const QString &address) const
{
    const Entry *entry = find(address);
    return entry ? entry->closeCalls : 0;
}

QList<bool> FakeBluetooth::powerRequests(const QString &name) const
{
    const Controller *found = const_cast<FakeBluetooth *>(this)->controller(name);
    return found ? found->requests : QList<bool>{};
}

std::optional<QList<PairedDevice>> FakeBluetooth::pairedDevices()
{
    if (m_listMissing)
        return std::nullopt;
    QList<PairedDevice> devices;
    for (const auto &entry : std::as_const(m_entries)) {
        if (!entry.device.address.isEmpty()) // left out, as by the BlueZ backend
            devices.append(entry.device);
    }
    return devices;
}

std::optional<PairedDevice> FakeBluetooth::pairedDevice(const QString &address)
{
    if (const Entry *entry = find(address))
        return entry->device;
    return std::nullopt;
}

// The order of the checks decides the answer: a refused device reports its refusal even when it is
// already connected, and one on a controller that is off reports NotReady before either. Each
// attempt on a known address is counted, including those turned down. The address is a copy
// because the coroutine needs it after its wait.
QCoro::Task<BluezError> FakeBluetooth::openConnection(QString address)
{
    Entry *entry = find(address);
    if (!entry)
        co_return BluezError::UnknownObject;
    ++entry->openCalls;
    if (!isOnController(*entry))
        co_return BluezError::NotReady;
    if (entry->refusal != BluezError::None)
        co_return entry->refusal;
    if (entry->device.connected)
        co_return BluezError::None;
    if (entry->connecting)
        co_return BluezError::InProgress;
    const std::chrono::nanoseconds delay = entry->connectDelay;
    if (delay.count() <= 0)
        co_return connected(address);
    // Makes a second attempt during the wait answer InProgress; connected() clears it.
    entry->connecting = true;
    // The caller gives up, but the device still connects. With a delay of 30 s and a timeout of 25
    // s, NoReply comes at 25 s and the connection at 30 s. The connection runs detached because
    // this coroutine ends first. A delay equal to the timeout still succeeds.
    if (m_answerTimeout && delay > *m_answerTimeout) {
        detach(connectLater(address, delay));
        QCoro::Task<> answerTimeout = m_clock.sleep(*m_answerTimeout);
        co_await answerTimeout;
        co_return BluezError::NoReply;
    }
    QCoro::Task<> connecting = m_clock.sleep(delay);
    co_await connecting;
    co_return connected(address);
}

QCoro::Task<> FakeBluetooth::connectLater(QString address, std::chrono::nanoseconds delay)
{
    QCoro::Task<> connecting = m_clock.sleep(delay);
    co_await connecting;
    connected(address);
}

// Looks at the entry and controller again, since either may have changed during the delay. The
// connecting flag is cleared before the power check, so an attempt that ends in NotReady does not
// block the next one. The hook runs last and sees the device connected.
BluezError FakeBluetooth::connected(const QString &address)
{
    Entry *entry = find(address);
    if (!entry)
        return BluezError::UnknownObject;
    entry->connecting = false;
    if (!isOnController(*entry))
        return BluezError::NotReady;
    entry->device.connected = true;
    Q_EMIT m_changes.changed();
    if (onConnected)
        onConnected();
    return BluezError::None;
}

// The uuid is recorded before any check, so failed requests are in the list too. Without an
// onConnectProfile hook the answer is Failed.
QCoro::Task<BluezError> FakeBluetooth::connectProfile(QString address, QString uuid)
{
    m_profileRequests.append(uuid);
    const Entry *entry = find(address);
    if (!entry || !entry->device.connected || !isOnController(*entry) || !onConnectProfile)
        co_return BluezError::Failed;
    co_return onConnectProfile(uuid);
}

// Succeeds and announces a change even if the device was not connected.
QCoro::Task<BluezError> FakeBluetooth::closeConnection(QString address)
{
    Entry *entry = find(address);
    if (!entry)
        co_return BluezError::UnknownObject;
    ++entry->closeCalls;
    entry->device.connected = false;
    Q_EMIT m_changes.changed();
    co_return BluezError::None;
}

QStringList FakeBluetooth::controllers()
{
    QStringList names;
    for (const auto &controller : std::as_const(m_controllers))
        names.append(controller.name);
    return names;
}

QString FakeBluetooth::controllerOf(const QString &address)
{
    const Entry *entry = find(address);
    return entry ? entry->controller : QString();
}

bool FakeBluetooth::isControllerPowered(const QString &name)
{
    const Controller *found = controller(name);
    return found && found->on;
}

// An unknown controller is ignored without an error, since the task returns no result.
QCoro::Task<> FakeBluetooth::setControllerPowered(bool on, QString name)
{
    Controller *found = controller(name);
    if (!found)
        co_return;
    // Recorded before the early return, so powerRequests() also shows requests that were ignored
    // or changed nothing.
    found->requests.append(on);
    if ((!on && found->behaviour == PowerBehaviour::IgnoresOff) || (on && found->behaviour == PowerBehaviour::StaysOff) || on == found->on)
        co_return;
    found->on = on;
    // Switching off disconnects each device on this controller; switching on connects those marked
    // by setReconnectsOnPowerOn(). These connections skip connected(), so onConnected is not
    // called, and one signal covers the whole change.
    for (auto &entry : m_entries) {
        if (entry.controller == found->name)
            entry.device.connected = on && entry.reconnectsOnPowerOn;
    }
    Q_EMIT m_changes.changed();
}

} // namespace calmport::test
