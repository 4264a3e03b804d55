#pragma once

#include "sleep_watcher.h"

#include "core/lifetime.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include <QCoroTask>

class QDBusServiceWatcher;
class QDBusPendingCallWatcher;

namespace calmport {

// Sleep and wake from systemd-logind. While awake it holds a "delay" sleep inhibitor, so the
// system waits for willSleep() to be handled (the snapshot of connected devices) before it
// sleeps; the lock is released right after and taken again on wake. Without logind nothing
// happens until logind appears on the bus.
class LogindSleepWatcher final : public SleepWatcher
{
    Q_OBJECT
public:
    explicit LogindSleepWatcher(QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);
    ~LogindSleepWatcher() override;

    bool holdsInhibitor() const { return m_inhibitor.isValid(); }

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    void subscribe();
    QCoro::Task<> takeInhibitor();
    void releaseInhibitor();

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_subscribed = false;
    bool m_asleep = false;
    Lifetime m_lifetime; // D-Bus answers come from the event loop, maybe after this is gone
};

} // namespace calmport
