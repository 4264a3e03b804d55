#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace calmport {

// One instance per user session. The first start owns the application's name on the session
// bus and answers the freedesktop Application interface; a later start hands its request to
// it and ends.
namespace SingleInstance {

inline const QString serviceName = QStringLiteral("app.calmport.Calmport");
inline const QString objectPath = QStringLiteral("/app/calmport/Calmport");
inline const QString interfaceName = QStringLiteral("org.freedesktop.Application");
// The one action the running instance offers.
inline const QString fixNowAction = QStringLiteral("fix-now");

enum class Claim { owned, taken, failed };

// What the running instance does for its callers.
struct Handlers
{
    std::function<void()> activate; // show the main window
    std::function<void()> fixNow;
};

// The exported object: Activate (and Open, which has nothing to open) shows the window,
// ActivateAction("fix-now") runs the Fix now operation.
class Service : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit Service(Handlers handlers, QObject *parent = nullptr);

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData);

private:
    Handlers m_handlers;
};

// Exports `service` and asks for the name without queueing: owned, already taken by a
// running instance, or failed (no answer from the bus).
Claim claim(QDBusConnection bus, Service *service);

// For the copy an update started: like claim(), but while the old copy still holds the name
// it waits in the bus's queue for it, up to `patience`; taken when the name is still held
// then (another instance runs and gets the request).
Claim claimAfterUpdate(QDBusConnection bus, Service *service, std::chrono::milliseconds patience);

// Gives up the name and the exported object: the program is on its way out, and a new copy
// may take over at once.
void release(QDBusConnection bus);

// Asks the running instance to show its window, or to run `action` when given. Returns an
// error message, empty on success.
QString callRunning(QDBusConnection bus, const QString &action = {});

} // namespace SingleInstance

} // namespace calmport
