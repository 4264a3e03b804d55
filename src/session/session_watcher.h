#pragma once

#include <QObject>

namespace calmport {

// Whether this program's login session is the active one on its seat. Bluetooth connections
// belong to the whole system, and the desktop's sound server makes Bluetooth cards only in
// the active session: another session's Calmport must not connect or disconnect anything.
class SessionWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isActive() const = 0;
Q_SIGNALS:
    void activeChanged();
};

} // namespace calmport
