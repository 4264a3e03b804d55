#pragma once

#include "core/lifetime.h"

#include <QCoroTask>

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

namespace calmport {

// Whether a tray host is there to show an icon, at any moment of the session: an X11 tray (the
// owner of the system tray selection) or a host of D-Bus items (a StatusNotifierWatcher that
// has a host registered). Follows both through their own signals as they come and go.
class TrayHost : public QObject
{
    Q_OBJECT
public:
    explicit TrayHost(QDBusConnection bus, QObject *parent = nullptr);

    // False until the StatusNotifierWatcher has first answered: which kind of icon to make
    // waits for that.
    bool present() const { return m_answered && (m_x11 || m_items); }
    // Whether the host there takes D-Bus items.
    bool takesItems() const { return m_items; }
    bool answered() const { return m_answered; }
    // The hosts by name, for the log; the X11 tray's or the watcher's alone.
    QString describe() const;
    QString describeX11() const;
    QString describeItems() const;

Q_SIGNALS:
    // Also once when the watcher first answers, whatever it says.
    void presentChanged(bool present);

private Q_SLOTS:
    void askWatcher();

private:
    // Whether the watcher has a host registered, and who the watcher is.
    QCoro::Task<> askingWatcher();
    void setX11(bool held);
    void setItems(bool registered, const QString &watcher);
    void update(bool before, bool first = false);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher;
    bool m_x11 = false;
    bool m_items = false;
    bool m_answered = false;
    QString m_x11Owner;
    QString m_watcherOwner;
    Lifetime m_lifetime; // D-Bus answers come from the event loop, maybe after this is gone
};

} // namespace calmport
