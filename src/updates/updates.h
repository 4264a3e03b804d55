#pragma once

#include "release.h"
#include "update_service.h"

#include "core/lifetime.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace calmport {

class Clock;

// The update checks and the installation the banner offers. Each published property notifies
// on each assignment, changed or not.
class Updates : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<calmport::Release> availableUpdate READ availableUpdate NOTIFY availableUpdateChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(bool updateFailed READ updateFailed NOTIFY updateFailedChanged)

public:
    static constexpr std::chrono::milliseconds checkInterval = std::chrono::hours{6};

    // Without an update service nothing is ever available.
    Updates(UpdateService &service, Clock &clock, QObject *parent = nullptr);
    ~Updates() override;

    std::optional<Release> availableUpdate() const { return m_availableUpdate; }
    bool isUpdating() const { return m_isUpdating; }
    bool updateFailed() const { return m_updateFailed; }

    // Checks now, then every checkInterval.
    void start();
    // Starts a check in the background and returns at once.
    void check();
    QCoro::Task<> install();
    // The program is going: the timer stops, and an update check or installation in progress
    // is cancelled, or, past its swap, finished and relaunched. Returns once nothing runs in
    // serviceWork() any more. Idempotent; the destructor calls it.
    void shutDown();

    // The update check and the installation run here, and so does other service work that
    // must not wait behind the shared pool and must end before the program does.
    QThreadPool &serviceWork() { return m_serviceWork; }

Q_SIGNALS:
    void availableUpdateChanged();
    void isUpdatingChanged();
    void updateFailedChanged();
    // Each round of the timer, before its check.
    void periodicCheck();
    // An installation ended, well or not.
    void installFinished(const QString &version, bool ok);
    // A line for the history.
    void historyLine(const QString &text);

private:
    QCoro::Task<> runCheck();
    void setAvailableUpdate(std::optional<Release> value);
    void setIsUpdating(bool value);
    void setUpdateFailed(bool value);

    UpdateService &m_service;
    Clock &m_clock;
    std::optional<Release> m_availableUpdate;
    bool m_isUpdating = false;
    bool m_updateFailed = false;
    std::unique_ptr<QObject> m_timer;
    // Never the shared pool, where the work would wait behind other work and hold up the
    // program's exit.
    QThreadPool m_serviceWork;
    bool m_shutDown = false;
    Lifetime m_lifetime; // a check or an install ends on the pool, maybe after this is gone
};

} // namespace calmport
