#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <utility>
#include <deque>

namespace calmport {

// One Bluetooth operation at a time for the whole program: the engine's fixes, the user's
// connects, disconnects and reconnects, and the reconnections at launch and after wake all
// take a turn here. What is asked while one runs waits for it, in the order asked; nothing is
// dropped and nothing runs over another.
class BluetoothInterlock final : public QObject
{
    Q_OBJECT

public:
    // Holds the turn until destroyed; moved, it hands the turn on.
    class Turn
    {
    public:
        Turn() = default;
        Turn(Turn &&other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Turn &operator=(Turn &&other) noexcept;
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn();

    private:
        friend class BluetoothInterlock;
        explicit Turn(BluetoothInterlock *owner) : m_owner(owner) {}
        QPointer<BluetoothInterlock> m_owner;
    };

    using QObject::QObject;

    // Resolves once the operations asked for earlier have ended. `what` names it in the log;
    // `device` is the address it works on, if it works on one.
    QCoro::Task<Turn> take(QString what, QString device = {});

    bool isBusy() const { return m_busy; }
    // What holds the turn now, as named to take().
    QString running() const { return m_running; }
    // The devices that the operations before the current turn were working on when it was
    // asked for: a restart counts a device being connected as connected.
    QSet<QString> devicesBefore() const { return m_devicesBefore; }

Q_SIGNALS:
    void busyChanged();

private:
    struct Waiter
    {
        QString what;
        QString device;
        QSet<QString> devicesBefore;
        std::coroutine_handle<> handle;
    };
    struct Queued
    {
        BluetoothInterlock *interlock;
        Waiter *waiter;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiter->handle = handle;
            interlock->m_queue.push_back(waiter);
        }
        void await_resume() const {}
    };

    void begin(const QString &what, const QString &device, QSet<QString> devicesBefore);
    void release();

    bool m_busy = false;
    QString m_running;
    QString m_device;
    QSet<QString> m_devicesBefore;
    std::deque<Waiter *> m_queue;
};

} // namespace calmport
