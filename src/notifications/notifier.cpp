/*
 * Shows notifications over the session bus, one at a time, and turns a press of their Fix button
 * into a call of m_onFix. A request waits in m_queue until the one before it has ended; show()
 * then asks the server what it can do, notify() sends the text, and finish() reports the result
 * and starts the next. m_shown links each id to its rule and to the server that gave it out. The
 * signal handlers look ids up there, and entries go when a notification is closed or replaced or
 * the server changes.
 */
#include "notifier.h"

#include "core/dbus_call.h"
#include "core/detach.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include <chrono>

namespace calmport {
namespace {
using namespace std::chrono_literals;

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString fixAction = QStringLiteral("FIX");
constexpr auto callTimeout = 5s;

QDBusMessage call(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return message;
}

} // namespace

Notifier::Notifier(std::function<void(const QString &ruleID)> onFix, QObject *parent)
    : QObject(parent)
    , m_onFix(std::move(onFix))
{
    // No sender in the subscription: the check is ours, against the server that gave out the id.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
    // Reports each change of the name's owner; the new owner is an empty string when the server
    // left and none took its place.
    auto *watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { serverChanged(newOwner); });
}

Notifier::~Notifier() = default;

NotifierFactory Notifier::factory()
{
    return [](std::function<void(const QString &)> onFix) -> std::unique_ptr<IssueNotifier> {
        return std::make_unique<Notifier>(std::move(onFix));
    };
}

void Notifier::post(const QString &ruleID, const QString &body)
{
    m_queue.append({ruleID, body, true});
    if (!m_posting)
        startNext();
}

// Goes through the same queue as post(), but is marked not fixable: it gets no Fix button, and
// onActionInvoked() ignores an action on it.
void Notifier::notice(const QString &key, const QString &body)
{
    m_queue.append({key, body, false});
    if (!m_posting)
        startNext();
}

void Notifier::startNext()
{
    if (m_queue.isEmpty())
        return;
    // Set until finish(), so that post() and notice() only queue while a request is on its way.
    m_posting = true;
    detach(show(m_queue.takeFirst()));
}

QCoro::Task<> Notifier::show(Request request)
{
    const Lifetime::Watch alive = m_lifetime.watch();
    // Asked on every post: the server may have changed since the last one.
    QCoro::Task<QDBusMessage> asking = callAwaited(QDBusConnection::sessionBus(), call(QStringLiteral("GetCapabilities")), callTimeout);
    const QDBusMessage reply = co_await asking;
    if (!alive)
        co_return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // A failed or empty answer still has to go through finish(): m_posting would otherwise
        // stay true and nothing queued later would be shown. Id 0 stands for "not shown".
        finish(request.ruleID, 0);
        co_return;
    }
    // A server without action buttons still shows the announcement, only without Fix.
    const QStringList capabilities = reply.arguments().first().toStringList();
    const bool withActions = capabilities.contains(QStringLiteral("actions"));
    // The text is plain; a server that reads markup would take a device's name as markup.
    const bool markup = capabilities.contains(QStringLiteral("body-markup"));
    QCoro::Task<> notifying = notify(request, reply.service(), withActions && request.fixable, markup);
    co_await notifying;
}

QCoro::Task<> Notifier::notify(Request request, QString server, bool withActions, bool markup)
{
    const Lifetime::Watch alive = m_lifetime.watch();
    // To the server, 0 asks for a new notification. If the same rule already has one showing, say
    // id 7 from this server, 7 is sent and the new text takes its place instead of piling up. An
    // id from another server is passed over, as it means nothing to this one.
    uint replaces = 0;
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        if (it->ruleID == request.ruleID && it->server == server)
            replaces = it.key();
    }
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("app.calmport.Calmport")}};
    // The order is fixed by the Notify method: application, replaced id, icon, summary, body,
    // actions, hints, timeout. Actions are pairs of key and label, so the two strings make one
    // button. The -1 leaves the duration to the server.
    const QVariantList arguments{QStringLiteral("Calmport"), replaces, QString(), QStringLiteral("Calmport"), markup ? request.body.toHtmlEscaped() : request.body,
                                 withActions ? QStringList{fixAction, QStringLiteral("Fix")} : QStringList(), hints, -1};
    QCoro::Task<QDBusMessage> notifying = callAwaited(QDBusConnection::sessionBus(), call(QStringLiteral("Notify"), arguments), callTimeout);
    const QDBusMessage reply = co_await notifying;
    if (!alive)
        co_return;
    // An error, a timeout or a reply of another type than a single unsigned integer all become 0,
    // the failure case below.
    const uint id = reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("u") ? reply.arguments().first().toUInt() : 0;
    if (id == 0) {
        finish(request.ruleID, 0);
        co_return;
    }
    // Removed before the insert, because a server that replaces a notification returns the same
    // id; the other way round, the fresh entry would be lost. With replaces at 0 nothing is
    // removed.
    m_shown.remove(replaces);
    m_shown.insert(id, Shown{reply.service(), request.ruleID, request.fixable});
    finish(request.ruleID, id);
}

void Notifier::finish(const QString &ruleID, uint notificationId)
{
    m_posting = false;
    Q_EMIT postFinished(ruleID, notificationId);
    startNext();
}

void Notifier::onActionInvoked(uint id, const QString &actionKey, const QDBusMessage &message)
{
    // Only the Fix button of a notification of ours, as reported by the server that shows it;
    // a click on the body comes as the "default" action and fixes nothing.
    if (actionKey != fixAction)
        return;
    const auto shown = m_shown.constFind(id);
    // Ids are only unique within one server, so the sender has to match the one stored with the
    // entry.
    if (shown == m_shown.cend() || shown->server != message.service() || !shown->fixable)
        return;
    m_onFix(shown->ruleID);
}

void Notifier::onNotificationClosed(uint id, uint, const QDBusMessage &message)
{
    const auto shown = m_shown.constFind(id);
    if (shown != m_shown.cend() && shown->server == message.service())
        m_shown.erase(shown);
}

// The entries hold the server's unique bus name, as newOwner does, so the two can be compared
// directly. An empty newOwner matches none and clears the whole table.
void Notifier::serverChanged(const QString &newOwner)
{
    // The ids of a server that left mean nothing any more.
    m_shown.removeIf([&newOwner](const auto &entry) { return entry.value().server != newOwner; });
}

} // namespace calmport
