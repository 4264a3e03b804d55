#pragma once

#include "core/lifetime.h"

#include <QDBusConnection>
#include <QObject>

#include <QCoroTask>

class QDBusVariant;

namespace calmport {

// Whether the desktop prefers dark or light, as the appearance portal's color-scheme setting
// says, followed live: read when the portal appears, updated by its SettingChanged signal.
class AppearancePortal : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { unknown, dark, light };
    Q_ENUM(Scheme)

    explicit AppearancePortal(const QDBusConnection &bus, QObject *parent = nullptr);

    // unknown until the portal answers, when it has no such setting or no preference.
    Scheme scheme() const { return m_scheme; }

Q_SIGNALS:
    void schemeChanged();

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read();
    QCoro::Task<> readWith(QString method);
    void take(const QVariant &value);
    void set(Scheme scheme);

    QDBusConnection m_bus;
    Scheme m_scheme = Scheme::unknown;
    // Counts the portal's change signals: a read answered after one of them is older news.
    quint64 m_changes = 0;
    Lifetime m_lifetime; // D-Bus answers come from the event loop, maybe after this is gone
};

} // namespace calmport
