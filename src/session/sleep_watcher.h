#pragma once

#include <QObject>

namespace calmport {

// Sleep and wake announcements of the system.
class SleepWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void willSleep();
    void didWake();
};

} // namespace calmport
