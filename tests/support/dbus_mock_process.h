#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace calmport::test {

// A python3-dbusmock service started by the test itself (on the private bus that the harness
// exported), so a test can also start it late or stop it to watch recovery.
class DBusMockProcess
{
public:
    DBusMockProcess(QDBusConnection::BusType bus, QString templateName, QString busName, QString parameters = {});
    // The simulated BlueZ (tests/bluetooth/bluez_sim) on the system bus, with these devices
    // (its --devices JSON).
    // `answerDelay`: how late it answers GetManagedObjects.
    static std::unique_ptr<DBusMockProcess> simulatedBluez(const QString &devicesJson, std::chrono::milliseconds answerDelay = {});
    ~DBusMockProcess();

    bool start(int timeoutMs = 10000);
    void stop();

    // Calls a method of the mock's object; returns the reply's arguments.
    QVariantList call(const QString &path, const QString &interface, const QString &method, const QVariantList &args = {}) const;
    // Emits `signal` from `path` through the mock's EmitSignal control.
    bool emitSignal(const QString &path, const QString &interface, const QString &signal, const QString &signature, const QVariantList &args) const;

    QDBusConnection connection() const;

private:
    struct Command
    {
        QStringList pythonArguments;
    };
    DBusMockProcess(QDBusConnection::BusType bus, Command command, QString busName);

    QDBusConnection::BusType m_bus;
    QStringList m_arguments;
    QString m_busName;
    std::unique_ptr<QProcess> m_process;
};

// The arguments of each call of `method` that the mock object at `path` of `service` has
// received, oldest first.
QList<QVariantList> mockMethodCalls(const QDBusConnection &bus, const QString &service, const QString &path, const QString &method);

// The inhibitors a logind mock holds, each as "what/who/mode".
QStringList logindInhibitors(const DBusMockProcess &logind);

// A login session `id` of a logind mock on seat0, active or not; its object path.
QString addLogindSession(const DBusMockProcess &logind, const QString &id, bool active);
// The session comes to the front or goes to the background, announced as logind does.
bool setLogindSessionActive(const DBusMockProcess &logind, const QString &id, bool active);
// GetSessionByPID answers the session `id`, as for a process started in it.
bool answerSessionByPid(const DBusMockProcess &logind, const QString &id);

} // namespace calmport::test
