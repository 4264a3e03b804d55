/*
 * Keeps a cached dark or light preference in step with the desktop portal over D-Bus. Values come
 * in by two paths, an asynchronous read and the portal's change signal; both go through take(),
 * which decodes them, and then set(), which stores the result and tells listeners. A change
 * counter settles races between the two paths in favour of the signal. When the portal leaves the
 * bus or a read fails, the preference falls back to unknown.
 */
#include "appearance_portal.h"

#include "core/dbus_call.h"
#include "core/detach.h"
#include "core/desktop_portal.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <chrono>

namespace calmport {
namespace {
using namespace std::chrono_literals;

const QString portalService = portal::service();
const QString portalPath = portal::path();
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");
constexpr auto callTimeout = 5s;

// Read wraps the value in one more variant than ReadOne and the signal do.
QVariant unwrapped(QVariant value)
{
    // Loops because the depth differs by source: a variant holding a variant holding 1 comes out
    // as plain 1, and a value that is not wrapped passes through untouched.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

AppearancePortal::AppearancePortal(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    auto *watcher = new QDBusServiceWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // An empty owner means the portal left the bus, so its last answer no longer counts. A new
    // owner may hold another value and is asked afresh.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &, const QString &, const QString &owner) {
        if (owner.isEmpty())
            set(Scheme::unknown);
        else
            read();
    });
    // Subscribed before the first read, so a change made while that read is under way is not
    // missed.
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read();
}

void AppearancePortal::read()
{
    detach(readWith(QStringLiteral("ReadOne")));
}

// The method name is taken by value because the coroutine still compares it after the wait, when a
// caller's string could be gone.
QCoro::Task<> AppearancePortal::readWith(QString method)
{
    const Lifetime::Watch alive = m_lifetime.watch();
    const quint64 changes = m_changes;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, method);
    call << appearance << colorScheme;
    QCoro::Task<QDBusMessage> calling = callAwaited(m_bus, call, callTimeout);
    const QDBusMessage reply = co_await calling;
    // The order matters: m_changes is a member and may be read only once alive has shown that this
    // object still exists.
    if (!alive || changes != m_changes)
        co_return;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        take(reply.arguments().constFirst());
    // Portals before version 2 only know Read.
    else if (method == QStringLiteral("ReadOne") && reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"))
        detach(readWith(QStringLiteral("Read")));
    else
        set(Scheme::unknown);
}

void AppearancePortal::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group != appearance || key != colorScheme)
        return;
    ++m_changes;
    take(value.variant());
}

void AppearancePortal::take(const QVariant &value)
{
    // 1 prefers dark, 2 prefers light, 0 has no preference.
    bool ok = false;
    // A value that does not convert to a number leaves ok false and counts as unknown, as do 0 and
    // numbers above 2.
    const uint preference = unwrapped(value).toUInt(&ok);
    set(!ok ? Scheme::unknown : preference == 1 ? Scheme::dark : preference == 2 ? Scheme::light : Scheme::unknown);
}

void AppearancePortal::set(Scheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT schemeChanged();
}

} // namespace calmport
