#pragma once

#include "tray_dbus_types.h"

#include "core/clock.h"
#include "core/lifetime.h"

#include <QCoroTask>

#include <QDBusConnection>
#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QPoint>

#include <memory>
#include <optional>

class QDBusServiceWatcher;
class QMenu;

namespace calmport {

class DBusMenu;
class DBusMenuAdaptor;
class StatusNotifierAdaptor;

// Calmport's own StatusNotifierItem on `bus`, with `menu` exported beside it over dbusmenu:
// owns a name of its own, registers it with the StatusNotifierWatcher, and again whenever the
// watcher's name gets a new owner. Keeps the activation token a host passes before Activate, for
// that host's Activate alone, and only briefly.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
public:
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString menuPath = QStringLiteral("/MenuBar");

    // `bundle`: the folder of the running bundle, whose icon theme folder names the icons;
    // empty for an install under the system's prefix. The menu is empty until one is set.
    StatusNotifierItem(QDBusConnection bus, const QString &bundle, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    void setMenu(QMenu &menu);

    // The item's bus name: the one asked for, or the connection's own where that was refused.
    QString service() const { return m_service; }
    // The watcher that took the item last, for the log; empty until one has.
    QString watcher() const { return m_watcher; }

    void setAlert(bool alert);
    void setToolTip(const QString &text);

    // What the item shows, as its properties give it.
    bool alert() const { return m_alert; }
    QString iconName() const { return m_iconName; }
    QString iconThemePath() const { return m_iconThemePath; }
    const IconPixmapList &pixmaps(bool alert) const;
    QString attentionIconName() const { return m_attentionIconName; }
    QString toolTip() const { return m_toolTip; }

    // The host's calls, each from the bus name `sender`.
    void activate(const QPoint &point, const QString &sender);
    void contextMenu(const QPoint &point);
    void provideActivationToken(const QString &token, const QString &sender);
    // Any other call of a host: a token given before it was not for an activation.
    void dropActivationToken();

    // How long a token waits for its Activate.
    static constexpr std::chrono::seconds tokenLifetime{3};

Q_SIGNALS:
    // `token`: the one the same host passed just before; empty when none came.
    void activated(const QPoint &point, const QString &token);
    void contextMenuRequested(const QPoint &point);
    // The icon changed, and its theme folder with it where `themePathChanged`.
    void iconChanged(bool themePathChanged);
    void toolTipChanged();
    // The watcher `owner` (its unique name) took the item, or refused it with `error`.
    void registered(const QString &owner);
    void refused(const QString &error);

private:
    void syncIcon();
    QCoro::Task<> claimingName();
    QCoro::Task<> registering();

    QDBusConnection m_bus;
    QString m_service;
    bool m_named = false;
    QString m_bundle;
    std::unique_ptr<DBusMenu> m_menu;
    std::unique_ptr<DBusMenuAdaptor> m_menuAdaptor;
    std::unique_ptr<StatusNotifierAdaptor> m_adaptor;
    QDBusServiceWatcher *m_watcherWatch;
    QString m_watcher;
    bool m_alert = false;
    QString m_iconName;
    QString m_iconThemePath;
    QString m_attentionIconName;
    // The pixmaps of the calm and the alert form, drawn once each.
    mutable std::optional<IconPixmapList> m_pixmaps[2];
    QString m_toolTip = QStringLiteral("Calmport");
    Clock &m_clock;
    QString m_token;
    QString m_tokenSender;
    QDateTime m_tokenTime;
    Lifetime m_lifetime;
};

} // namespace calmport
