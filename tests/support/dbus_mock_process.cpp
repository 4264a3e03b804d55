/*
 * Runs a Python D-Bus service as a child process and talks to it over the same bus from the test.
 * The constructors only assemble the command line; start() launches it and waits for its bus name,
 * and stop(), which the destructor also calls, ends it and waits for the name to go. The free
 * functions build on a running mock: they read back recorded calls and inhibitors by walking the
 * raw D-Bus reply, or change a logind mock's sessions through its control interface. Waits for the
 * bus name process Qt events, so other handlers of the test can run during start() and stop().
 */
#include "dbus_mock_process.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

namespace calmport::test {

// With the system bus and a template "x" this gives `-m dbusmock --system --template x`; `-p` is
// added just for non-empty parameters. `busName` is not passed on: it must be the name the
// template claims, or start() waits in vain.
DBusMockProcess::DBusMockProcess(QDBusConnection::BusType bus, QString templateName, QString busName, QString parameters)
    : m_bus(bus), m_busName(std::move(busName))
{
    m_arguments = QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"),
                              bus == QDBusConnection::SystemBus ? QStringLiteral("--system") : QStringLiteral("--session"),
                              QStringLiteral("--template"), std::move(templateName)};
    if (!parameters.isEmpty())
        m_arguments << QStringLiteral("-p") << std::move(parameters);
}

DBusMockProcess::DBusMockProcess(QDBusConnection::BusType bus, Command command, QString busName)
    : m_bus(bus), m_arguments(std::move(command.pythonArguments)), m_busName(std::move(busName))
{
}

// The result is not started yet. The delay is passed in seconds, so 250 ms becomes "0.25". Plain
// `new` is used because std::make_unique cannot reach the private constructor.
std::unique_ptr<DBusMockProcess> DBusMockProcess::simulatedBluez(const QString &devicesJson, std::chrono::milliseconds answerDelay)
{
    const QString simulation = qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/tests/bluetooth/bluez_sim");
    const QStringList command{simulation, QStringLiteral("--devices"), devicesJson, QStringLiteral("--answer-delay"),
                               QString::number(std::chrono::duration<double>(answerDelay).count())}; // in seconds
    return std::unique_ptr<DBusMockProcess>(new DBusMockProcess(QDBusConnection::SystemBus, Command{command}, QStringLiteral("org.bluez")));
}

DBusMockProcess::~DBusMockProcess()
{
    stop();
}

QDBusConnection DBusMockProcess::connection() const
{
    return m_bus == QDBusConnection::SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

// The timeout applies to each of the two waits, so with the default of 10000 ms a failing start
// can take about 20 s.
bool DBusMockProcess::start(int timeoutMs)
{
    // Makes start() usable as a restart. It also waits for the old name to leave the bus, which
    // the check at the end could otherwise take for the new process.
    stop();
    m_process = std::make_unique<QProcess>();
    // The service's error output appears in the test's own, so a Python traceback is visible.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("/usr/bin/python3"), m_arguments);
    if (!m_process->waitForStarted(timeoutMs))
        return false;
    const QDBusConnection bus = connection();
    // A running process is not yet a usable service: Python must still load and claim the name.
    // interface() is null when the bus is not connected, which counts as not ready.
    return QTest::qWaitFor([&] { return bus.interface() && bus.interface()->isServiceRegistered(m_busName).value(); }, timeoutMs);
}

void DBusMockProcess::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    // Up to 3 s for a normal exit, then a forced kill. The second wait lets the killed process be
    // collected before the QProcess is destroyed.
    if (!m_process->waitForFinished(3000)) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
    m_process.reset();
    const QDBusConnection bus = connection();
    // Best effort: a test that restarts the service waits for the name itself.
    (void)QTest::qWaitFor([&] { return !bus.interface() || !bus.interface()->isServiceRegistered(m_busName).value(); }, 3000);
}

// The caller gets arguments without the reply's type, so it cannot tell an error from a success
// here. Functions that must know, such as emitSignal(), check the message type themselves.
QVariantList DBusMockProcess::call(const QString &path, const QString &interface, const QString &method, const QVariantList &args) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_busName, path, interface, method);
    message.setArguments(args);
    return connection().call(message, QDBus::Block, 5000).arguments();
}

// `signature` gives the D-Bus types of the signal's arguments, for example "sa{sv}", and travels
// beside the values. True means the mock accepted the request, not that a receiver has handled the
// signal.
bool DBusMockProcess::emitSignal(const QString &path, const QString &interface, const QString &signal, const QString &signature, const QVariantList &args) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_busName, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    QVariantList wrapped;
    for (const QVariant &arg : args)
        wrapped << QVariant::fromValue(QDBusVariant(arg));
    message << interface << signal << signature << wrapped;
    return connection().call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// The reply is an array of structures, each a timestamp and an array of variants. The begin and
// end calls must mirror that nesting exactly.
QList<QVariantList> mockMethodCalls(const QDBusConnection &bus, const QString &service, const QString &path, const QString &method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    message << method;
    const QDBusMessage reply = bus.call(message, QDBus::Block, 5000);
    QList<QVariantList> calls;
    // Must stay const: on a non-const QDBusArgument, beginStructure() picks the overload that
    // writes instead of reading.
    const QDBusArgument array = reply.arguments().value(0).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        qulonglong time = 0;
        QVariantList arguments;
        array.beginStructure();
        // The time is not returned, but must be read to reach the arguments behind it.
        array >> time;
        array.beginArray();
        while (!array.atEnd()) {
            QDBusVariant value;
            array >> value;
            arguments.append(value.variant());
        }
        array.endArray();
        array.endStructure();
        // A call without arguments adds an empty list, so the size of the result is still the
        // number of calls.
        calls.append(arguments);
    }
    array.endArray();
    return calls;
}

// Each entry has six fields that must be read in order, though only three are kept: a sleep lock
// held by "tester" in block mode gives "sleep/tester/block".
QStringList logindInhibitors(const DBusMockProcess &logind)
{
    QStringList result;
    const QVariantList reply = logind.call(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    if (reply.isEmpty())
        return result;
    const QDBusArgument list = reply.first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        result << what + u'/' + who + u'/' + mode;
    }
    list.endArray();
    return result;
}

namespace {
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
} // namespace

// The user id is made a quint32 so that it is sent as an unsigned D-Bus integer; a plain 1000
// would go out as a signed one. An empty reply gives an empty path.
QString addLogindSession(const DBusMockProcess &logind, const QString &id, bool active)
{
    const QVariantList reply = logind.call(loginPath, mockInterface, QStringLiteral("AddSession"),
                                           {id, QStringLiteral("seat0"), QVariant::fromValue(quint32(1000)), QStringLiteral("tester"), active});
    return reply.value(0).toString();
}

// The object path is built from the id, so "c1" means /org/freedesktop/login1/session/c1, and a
// session must exist there.
bool setLogindSessionActive(const DBusMockProcess &logind, const QString &id, bool active)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), loginPath + QStringLiteral("/session/") + id,
                                                          mockInterface, QStringLiteral("UpdateProperties"));
    message << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{QStringLiteral("Active"), active}};
    return logind.connection().call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// Installs a method whose body is the Python line below. It does not look at the process id, so
// each caller gets the same session. The id lands inside a quoted Python string and must not
// contain a quote.
bool answerSessionByPid(const DBusMockProcess &logind, const QString &id)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), loginPath, mockInterface, QStringLiteral("AddMethod"));
    message << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("GetSessionByPID") << QStringLiteral("u") << QStringLiteral("o")
            << QStringLiteral("ret = dbus.ObjectPath('%1/session/%2')").arg(loginPath, id);
    return logind.connection().call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace calmport::test
