/*
 * Runs update checks and installations on a thread pool of its own and publishes the results
 * through properties and signals. start() checks at once and arms the timer for further checks,
 * and install() takes the release that a check has published. Both coroutines suspend while the
 * pool works, then test their lifetime watch before touching a member, since the object may be
 * gone by then. shutDown() bars new work and drains the pool.
 */
#include "updates.h"

#include "core/clock.h"
#include "core/detach.h"
#include "core/published.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace calmport {

Updates::Updates(UpdateService &service, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_clock(clock)
{
    // The work comes every few hours: its threads end with it rather than idle for Qt's 30 s.
    m_serviceWork.setExpiryTimeout(0);
}

Updates::~Updates()
{
    shutDown();
}

void Updates::start()
{
    check();
    QPointer<Updates> self(this);
    m_timer = m_clock.repeat(checkInterval, [self] {
        if (!self)
            return;
        Q_EMIT self->periodicCheck();
        self->check();
    });
}

void Updates::check()
{
    if (!m_shutDown)
        detach(runCheck());
}

QCoro::Task<> Updates::runCheck()
{
    const Lifetime::Watch alive = m_lifetime.watch();
    // The worker gets the service's address, not `this`, so it reads no member of this object.
    UpdateService *service = &m_service;
    QFuture<std::optional<Release>> check = QtConcurrent::run(&m_serviceWork, [service] { return service->availableRelease(); });
    const std::optional<Release> release = co_await check;
    if (alive)
        setAvailableUpdate(release);
}

QCoro::Task<> Updates::install()
{
    if (!m_availableUpdate || m_isUpdating || m_shutDown)
        co_return;
    const Lifetime::Watch alive = m_lifetime.watch();
    // A copy, because a check that ends during the installation may replace or clear
    // m_availableUpdate.
    const Release release = *m_availableUpdate;
    setIsUpdating(true);
    UpdateService *service = &m_service;
    QFuture<bool> installation = QtConcurrent::run(&m_serviceWork, [service, release] { return service->install(release); });
    const bool ok = co_await installation;
    if (!alive)
        co_return;
    Q_EMIT installFinished(release.version, ok);
    if (ok) {
        Q_EMIT historyLine(QStringLiteral("Updated to ") + release.version);
        QCoro::Task<> pause = m_clock.sleep(std::chrono::milliseconds(500));
        co_await pause;
        // The watch is tested first: m_shutDown can be read only while the object exists.
        if (alive && !m_shutDown)
            m_service.relaunch();
        // m_isUpdating stays true after a success, so another install() returns at once.
        co_return;
    }
    setIsUpdating(false);
    setUpdateFailed(true);
    Q_EMIT historyLine(QStringLiteral("Update to ") + release.version + QStringLiteral(" failed"));
}

void Updates::shutDown()
{
    if (std::exchange(m_shutDown, true))
        return;
    m_timer.reset();
    if (!m_service.cancel()) {
        // The new copy is already in place: let the installation end and start it.
        m_serviceWork.waitForDone();
        m_service.relaunch();
    }
    m_serviceWork.waitForDone();
}

CALMPORT_PUBLISH(Updates, setAvailableUpdate, m_availableUpdate, availableUpdateChanged, std::optional<Release>)
CALMPORT_PUBLISH(Updates, setIsUpdating, m_isUpdating, isUpdatingChanged, bool)
CALMPORT_PUBLISH(Updates, setUpdateFailed, m_updateFailed, updateFailedChanged, bool)

} // namespace calmport
