#include "dbus_call.h"

#include <QDBusPendingCallWatcher>

#include <coroutine>

namespace calmport {
namespace {

// Resumed by the watcher's finished signal, which an answer already there still sends from
// the event loop.
struct Answered
{
    QDBusPendingCall call;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        auto *watcher = new QDBusPendingCallWatcher(call);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [waiting](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            waiting.resume();
        });
    }
    QDBusMessage await_resume() const { return call.reply(); }
};

} // namespace

QCoro::Task<QDBusMessage> callAwaited(QDBusConnection bus, QDBusMessage message, std::chrono::milliseconds timeout)
{
    Answered answered{bus.asyncCall(message, int(timeout.count()))}; // named: see "Coroutines" in docs/architecture.md
    co_return co_await answered;
}

} // namespace calmport
