#include "state_wait.h"

#include "bluetooth_backend.h"

#include "engine/clock.h"

#include <QPointer>

#include <coroutine>
#include <memory>

namespace calmport {
namespace {

// One wait, ended by the first change that satisfies it or by the deadline. The coroutine is
// resumed through the event loop, never from inside the announcement or the clock's tick.
class StateWait final : public QObject
{
public:
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        QObject::disconnect(connection);
        if (deadline)
            deadline.release()->deleteLater(); // it may be the sender of this very call
        if (m_waiting)
            QMetaObject::invokeMethod(this, [handle = m_waiting] { handle.resume(); }, Qt::QueuedConnection);
    }

    // What the waiting coroutine awaits.
    struct Ended
    {
        StateWait *wait;
        bool await_ready() const { return wait->m_ended; }
        void await_suspend(std::coroutine_handle<> handle) { wait->m_waiting = handle; }
        void await_resume() const {}
    };

    QMetaObject::Connection connection;
    std::unique_ptr<QObject> deadline;

private:
    bool m_ended = false;
    std::coroutine_handle<> m_waiting;
};

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

QCoro::Task<bool> waitForState(BluetoothChanges &changes, Clock &clock, std::chrono::milliseconds timeout, std::function<bool()> reached)
{
    if (reached())
        co_return true;
    // Deleted later: the coroutine goes on from inside the wait's own queued call.
    const std::unique_ptr<StateWait, DeleteLater> wait(new StateWait);
    StateWait *waiting = wait.get();
    waiting->connection = QObject::connect(&changes, &BluetoothChanges::changed, waiting, [waiting, reached] {
        if (reached())
            waiting->end();
    });
    waiting->deadline = clock.repeat(timeout, [guard = QPointer<StateWait>(waiting)] {
        if (guard)
            guard->end();
    });
    StateWait::Ended ended{waiting}; // a named awaiter: g++ 12 mishandles temporaries in co_await
    co_await ended;
    co_return reached();
}

} // namespace calmport
