#pragma once

#include "session_watcher.h"

#include "core/lifetime.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>

class QDBusServiceWatcher;

namespace calmport {

// The session's Active property from systemd-logind, followed through its PropertiesChanged.
// The session is the one named by `sessionId` ($XDG_SESSION_ID), else the one of this
// process. Until logind has answered, and without logind or a session, it counts as active:
// nothing then tells another user is in front.
class LogindSessionWatcher final : public SessionWatcher
{
    Q_OBJECT
public:
    explicit LogindSessionWatcher(QDBusConnection bus = QDBusConnection::systemBus(),
                                  QString sessionId = qEnvironmentVariable("XDG_SESSION_ID"), QObject *parent = nullptr);
    ~LogindSessionWatcher() override;

    bool isActive() const override { return m_active; }
    // logind's object of the session; empty until found.
    QString sessionPath() const { return m_path; }

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    QCoro::Task<> findSession();
    QCoro::Task<> findByProcess();
    void follow(const QString &path);
    QCoro::Task<> readActive();
    void setActive(bool active);

    QDBusConnection m_bus;
    QString m_sessionId;
    QDBusServiceWatcher *m_watcher = nullptr;
    QString m_path;
    bool m_active = true;
    Lifetime m_lifetime; // D-Bus answers come from the event loop, maybe after this is gone
};

} // namespace calmport
