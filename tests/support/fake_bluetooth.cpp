#include "fake_bluetooth.h"

#include "engine/clock.h"

#include <QMutexLocker>

namespace calmport::test {

FakeBluetooth::Entry *FakeBluetooth::find(const QString &address)
{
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

void FakeBluetooth::add(Device device)
{
    QMutexLocker lock(&m_mutex);
    m_entries.append(Entry{std::move(device)});
}

void FakeBluetooth::setConnected(const QString &address, bool connected)
{
    QMutexLocker lock(&m_mutex);
    if (Entry *entry = find(address))
        entry->device.connected = connected;
}

void FakeBluetooth::refuse(const QString &address, bool refused)
{
    QMutexLocker lock(&m_mutex);
    if (Entry *entry = find(address))
        entry->refused = refused;
}

void FakeBluetooth::setConnectDelay(const QString &address, std::chrono::nanoseconds delay)
{
    QMutexLocker lock(&m_mutex);
    if (Entry *entry = find(address))
        entry->connectDelay = delay;
}

void FakeBluetooth::setReconnectsOnPowerOn(const QString &address)
{
    QMutexLocker lock(&m_mutex);
    if (Entry *entry = find(address))
        entry->reconnectsOnPowerOn = true;
}

void FakeBluetooth::setPowerBehaviour(PowerBehaviour behaviour)
{
    QMutexLocker lock(&m_mutex);
    m_behaviour = behaviour;
}

void FakeBluetooth::setPowerReading(std::optional<int> reading)
{
    QMutexLocker lock(&m_mutex);
    m_powerReading = reading;
}

void FakeBluetooth::setListMissing(bool missing)
{
    QMutexLocker lock(&m_mutex);
    m_listMissing = missing;
}

bool FakeBluetooth::isConnected(const QString &address) const
{
    QMutexLocker lock(&m_mutex);
    const Entry *entry = find(address);
    return entry && entry->device.connected;
}

int FakeBluetooth::openCalls(const QString &address) const
{
    QMutexLocker lock(&m_mutex);
    const Entry *entry = find(address);
    return entry ? entry->openCalls : 0;
}

int FakeBluetooth::closeCalls(const QString &address) const
{
    QMutexLocker lock(&m_mutex);
    const Entry *entry = find(address);
    return entry ? entry->closeCalls : 0;
}

QList<int> FakeBluetooth::powerRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_powerRequests;
}

QThread *FakeBluetooth::lastBlockingCallThread() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastBlockingCallThread;
}

std::optional<QList<BluetoothBackend::Device>> FakeBluetooth::pairedDevices()
{
    QMutexLocker lock(&m_mutex);
    if (m_listMissing)
        return std::nullopt;
    QList<Device> devices;
    for (const auto &entry : std::as_const(m_entries))
        devices.append(entry.device);
    return devices;
}

std::optional<BluetoothBackend::Device> FakeBluetooth::deviceWithAddress(const QString &address)
{
    QMutexLocker lock(&m_mutex);
    if (const Entry *entry = find(address))
        return entry->device;
    return std::nullopt;
}

int FakeBluetooth::openConnection(const QString &address)
{
    if (onOpen)
        onOpen();
    std::chrono::nanoseconds delay{0};
    {
        QMutexLocker lock(&m_mutex);
        m_lastBlockingCallThread = QThread::currentThread();
        Entry *entry = find(address);
        if (!entry)
            return refusedStatus;
        ++entry->openCalls;
        if (!m_on)
            return notReadyStatus;
        if (entry->refused)
            return refusedStatus;
        if (entry->device.connected)
            return 0;
        delay = entry->connectDelay;
    }
    if (delay.count() > 0)
        m_clock.block(delay);
    QMutexLocker lock(&m_mutex);
    Entry *entry = find(address);
    if (!entry || !m_on)
        return notReadyStatus;
    entry->device.connected = true;
    return 0;
}

int FakeBluetooth::closeConnection(const QString &address)
{
    QMutexLocker lock(&m_mutex);
    m_lastBlockingCallThread = QThread::currentThread();
    Entry *entry = find(address);
    if (!entry)
        return refusedStatus;
    ++entry->closeCalls;
    entry->device.connected = false;
    return 0;
}

int FakeBluetooth::connectProfile(const QString &address, const QString &uuid)
{
    {
        QMutexLocker lock(&m_mutex);
        m_lastBlockingCallThread = QThread::currentThread();
        m_profileRequests.append(uuid);
        const Entry *entry = find(address);
        if (!entry || !entry->device.connected || !m_on || !onConnectProfile)
            return refusedStatus;
    }
    return onConnectProfile(uuid);
}

QStringList FakeBluetooth::profileRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_profileRequests;
}

int FakeBluetooth::controllerPowerState()
{
    QMutexLocker lock(&m_mutex);
    return m_powerReading.value_or(m_on ? 1 : 0);
}

void FakeBluetooth::setControllerPowerState(int state)
{
    QMutexLocker lock(&m_mutex);
    m_lastBlockingCallThread = QThread::currentThread();
    m_powerRequests.append(state);
    const bool on = state == 1;
    if ((!on && m_behaviour == PowerBehaviour::IgnoresOff) || (on && m_behaviour == PowerBehaviour::StaysOff))
        return;
    if (on == m_on)
        return;
    m_on = on;
    for (auto &entry : m_entries)
        entry.device.connected = on && entry.reconnectsOnPowerOn;
}

} // namespace calmport::test
