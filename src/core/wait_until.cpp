#include "wait_until.h"

#include "clock.h"

#include <QPointer>

#include <coroutine>
#include <memory>

namespace calmport::detail {
namespace {

// One wait, ended by the first announcement after which the condition holds, or by the
// deadline. The coroutine resumes from the event loop, never inside the emitter's call.
class Wait final : public QObject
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

    struct Ended
    {
        Wait *wait;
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

QCoro::Task<bool> waitUntil(Subscribe subscribe, Clock &clock, std::chrono::milliseconds timeout, std::function<bool()> reached)
{
    if (reached())
        co_return true;
    // Deleted later: the coroutine goes on from inside the wait's own queued call.
    const std::unique_ptr<Wait, DeleteLater> wait(new Wait);
    Wait *waiting = wait.get();
    waiting->connection = subscribe(waiting, [waiting, reached] {
        if (reached())
            waiting->end();
    });
    waiting->deadline = clock.repeat(timeout, [guard = QPointer<Wait>(waiting)] {
        if (guard)
            guard->end();
    });
    Wait::Ended ended{waiting}; // named: see "Coroutines" in docs/architecture.md
    co_await ended;
    co_return reached();
}

} // namespace calmport::detail
