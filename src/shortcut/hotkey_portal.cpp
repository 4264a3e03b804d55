// The hot key on Wayland: the desktop's global shortcuts portal. The portal answers every
// request later, through a Response signal on a request object, so a registration is pending
// until then and its answer is reported through the handler.
#include "hotkey_backends.h"

#include "key_positions.h"

#include "core/lifetime.h"
#include "core/dbus_call.h"
#include "core/detach.h"
#include "core/desktop_portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <utility>

namespace calmport {
namespace {
using namespace std::chrono_literals;

const QString portalService = portal::service();
const QString portalPath = portal::path();
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString shortcutID = QStringLiteral("fix-now");
// The bus may be starting the portal, on a busy machine that takes seconds; nothing waits on
// the call meanwhile.
constexpr std::chrono::milliseconds callTimeout = 25s;

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace calmport

Q_DECLARE_METATYPE(calmport::PortalShortcut)

namespace calmport {
namespace {

// The trigger in the notation of the freedesktop shortcuts format, e.g. CTRL+ALT+LOGO+u.
QString trigger(const Shortcut &shortcut)
{
    QStringList parts;
    if (shortcut.modifiers & Shortcut::control)
        parts << QStringLiteral("CTRL");
    if (shortcut.modifiers & Shortcut::option)
        parts << QStringLiteral("ALT");
    if (shortcut.modifiers & Shortcut::shift)
        parts << QStringLiteral("SHIFT");
    if (shortcut.modifiers & Shortcut::command)
        parts << QStringLiteral("LOGO");
    parts << KeyPositions::keysymName(shortcut.keyCode);
    return parts.join(u'+');
}

QString objectPath(const QVariant &value)
{
    return value.canConvert<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : value.toString();
}

// One session for the whole run, made when the combination is first asked for: a new
// combination is bound on it, a pause keeps it, only giving the combination up closes it. A
// portal that restarts has forgotten it, so a new one is made and bound there.
class PortalHotkeyBackend final : public QObject, public HotkeyBackend
{
    Q_OBJECT

public:
    PortalHotkeyBackend()
        : m_bus(QDBusConnection::sessionBus())
    {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        if (!m_bus.isConnected())
            return;
        auto *watcher = new QDBusServiceWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &oldOwner, const QString &owner) { portalChanged(oldOwner, owner); });
    }

    ~PortalHotkeyBackend() override { closeSession(); }

    bool installHandler(std::function<void()> onPress, std::function<void(bool)> onAnswer) override
    {
        if (!m_bus.isConnected())
            return false;
        m_onPress = std::move(onPress);
        m_onAnswer = std::move(onAnswer);
        // No sender in the subscriptions: each answer is checked against the portal's own name.
        return m_bus.connect(QString(), portalPath, shortcutsInterface, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)))
               && m_bus.connect(QString(), QString(), requestInterface, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    }

    Answer registerKey(const Shortcut &shortcut) override
    {
        if (KeyPositions::keysymName(shortcut.keyCode).isEmpty()) {
            unregisterKey();
            return Answer::Refused;
        }
        m_wanted = trigger(shortcut);
        if (!m_request.isEmpty())
            return Answer::Pending; // the answer under way goes on with the wanted trigger
        if (m_session.isEmpty())
            createSession();
        else if (m_bound != m_wanted)
            bind();
        else
            return Answer::Held;
        return Answer::Pending;
    }

    void unregisterKey() override
    {
        m_wanted.clear();
        closeSession();
    }

    // The session stays: the hot key drops the presses meanwhile.
    void suspend() override {}

private Q_SLOTS:
    // Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options)
    void onActivated(const QDBusMessage &message)
    {
        if (message.service() != m_portal || m_session.isEmpty() || message.signature() != QLatin1String("osta{sv}"))
            return;
        const QVariantList arguments = message.arguments();
        if (objectPath(arguments.at(0)) == m_session && arguments.at(1).toString() == shortcutID)
            m_onPress();
    }

    // Response(u response, a{sv} results): 0 done, 1 refused by the user, 2 ended otherwise.
    void onResponse(const QDBusMessage &message)
    {
        if (m_request.isEmpty() || message.path() != m_request || message.signature() != QLatin1String("ua{sv}"))
            return;
        if (m_portal.isEmpty()) {
            // Read before the reply to our first call, which names the portal: kept until then.
            m_early = message;
            return;
        }
        if (message.service() == m_portal)
            answered(message);
    }

private:
    enum class Step { CreatingSession, Binding };

    void answered(const QDBusMessage &message)
    {
        m_request.clear();
        const QVariantList arguments = message.arguments();
        const bool done = arguments.at(0).toUInt() == 0;
        if (m_step == Step::CreatingSession)
            sessionCreated(done ? objectPath(qdbus_cast<QVariantMap>(arguments.at(1)).value(QStringLiteral("session_handle"))) : QString());
        else
            bound(done);
    }

    void createSession()
    {
        const QString token = nextToken();
        expectResponse(token, Step::CreatingSession);
        QDBusMessage create = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, QStringLiteral("CreateSession"));
        create << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), token}};
        detach(sendRequest(create));
    }

    void sessionCreated(const QString &session)
    {
        m_session = session;
        if (m_wanted.isEmpty()) {
            closeSession(); // given up while it was being made
            return;
        }
        if (m_session.isEmpty())
            refuse();
        else
            bind();
    }

    void bind()
    {
        const QString token = nextToken();
        expectResponse(token, Step::Binding);
        m_binding = m_wanted;
        const QList<PortalShortcut> shortcuts{
            {shortcutID, {{QStringLiteral("description"), QStringLiteral("Fix now")}, {QStringLiteral("preferred_trigger"), m_binding}}}};
        QDBusMessage bindCall = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, QStringLiteral("BindShortcuts"));
        bindCall << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts) << QString()
                 << QVariantMap{{QStringLiteral("handle_token"), token}};
        detach(sendRequest(bindCall));
    }

    void bound(bool done)
    {
        if (m_wanted.isEmpty() || m_session.isEmpty())
            return; // given up meanwhile
        if (!done) {
            refuse();
            return;
        }
        if (m_binding != m_wanted) {
            bind(); // a newer combination came meanwhile
            return;
        }
        m_bound = m_binding;
        m_onAnswer(true);
    }

    // Nothing is held. The wish stays, so a restarted portal is asked again.
    void refuse()
    {
        closeSession();
        m_onAnswer(false);
    }

    void closeSession()
    {
        if (m_step == Step::Binding)
            m_request.clear();
        m_bound.clear();
        if (m_session.isEmpty())
            return;
        const QDBusMessage close = QDBusMessage::createMethodCall(portalService, m_session, sessionInterface, QStringLiteral("Close"));
        m_bus.asyncCall(close, int(callTimeout.count()));
        m_session.clear();
    }

    void portalChanged(const QString &oldOwner, const QString &owner)
    {
        if (oldOwner.isEmpty() && !m_request.isEmpty()) {
            m_portal = owner; // started by the bus for our own request, which it answers
            return;
        }
        // A restarted portal knows nothing of our session or requests.
        m_portal = owner;
        m_session.clear();
        m_bound.clear();
        m_request.clear();
        if (m_wanted.isEmpty())
            return;
        if (owner.isEmpty())
            m_onAnswer(false);
        else
            createSession();
    }

    // Unique within the process: request and session paths are made of our bus name and it.
    static QString nextToken()
    {
        static quint64 tokens = 0;
        return QStringLiteral("calmport%1").arg(++tokens);
    }

    // The portal answers on /org/freedesktop/portal/desktop/request/SENDER/TOKEN.
    void expectResponse(const QString &token, Step step)
    {
        QString sender = m_bus.baseService().mid(1);
        sender.replace(u'.', u'_');
        m_request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        m_step = step;
        m_early = QDBusMessage();
    }

    QCoro::Task<> sendRequest(QDBusMessage message)
    {
        const Lifetime::Watch alive = m_lifetime.watch();
        const QString expected = m_request;
        QCoro::Task<QDBusMessage> calling = callAwaited(m_bus, message, callTimeout);
        const QDBusMessage reply = co_await calling;
        if (!alive || m_request != expected)
            co_return;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // No portal, or one without global shortcuts.
            m_request.clear();
            if (m_step == Step::CreatingSession)
                sessionCreated(QString());
            else
                bound(false);
            co_return;
        }
        if (m_portal.isEmpty())
            m_portal = reply.service();
        // Portals older than the request-token scheme name their own request object.
        const QString handle = objectPath(reply.arguments().value(0));
        if (!handle.isEmpty())
            m_request = handle;
        const QDBusMessage early = std::exchange(m_early, QDBusMessage());
        if (early.path() == m_request && early.service() == m_portal)
            answered(early);
    }

    QDBusConnection m_bus;
    std::function<void()> m_onPress;
    std::function<void(bool)> m_onAnswer;
    QString m_portal;
    QString m_wanted;  // the trigger asked for, empty once given up
    QString m_binding; // the trigger of the binding under way
    QString m_bound;   // the trigger the session holds
    QString m_session;
    QString m_request;
    QDBusMessage m_early; // an answer read before the portal was known
    Step m_step = Step::CreatingSession;
    Lifetime m_lifetime; // D-Bus answers come from the event loop, maybe after this is gone
};

} // namespace

std::unique_ptr<HotkeyBackend> makePortalHotkeyBackend()
{
    return std::make_unique<PortalHotkeyBackend>();
}

} // namespace calmport

#include "hotkey_portal.moc"
