/*
 * Carries a write from its start to a single answer on the owner's thread. PulseWrites::send()
 * starts the operation under the loop's lock and hands back a PendingAck; the server's reply, the
 * timer and failAll() then compete, and the first one counts. The answer releases the operation,
 * runs onSuccess and only then emits the signal that answerOf() awaits, so the state is updated
 * before the coroutine goes on.
 */
#include "pulse_writes.h"

#include "pulse_library.h"
#include "sound_server.h"

#include "core/log.h"

#include <QCoroSignal>

namespace calmport {

PendingAck::PendingAck(QObject *owner, pa_threaded_mainloop *loop, QSet<PendingAck *> &pending)
    : m_owner(owner), m_loop(loop), m_pending(&pending), request{this}
{
    m_pending->insert(this);
    m_timer.setSingleShot(true);
    m_timer.setInterval(SoundServer::writeTimeout);
    connect(&m_timer, &QTimer::timeout, this, [this] { answer(PA_ERR_TIMEOUT); });
}

PendingAck::~PendingAck()
{
    // The set belongs to the owner, so it is left alone once the owner is gone.
    if (m_owner)
        m_pending->remove(this);
    release();
}

void PendingAck::started(pa_operation *operation)
{
    m_operation = operation;
    m_timer.start();
}

void PendingAck::answer(int error)
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    release();
    if (error == PA_OK && onSuccess)
        onSuccess();
    // Emitted last, because the coroutine that resumes may destroy this object.
    Q_EMIT answered(error);
}

void PendingAck::release()
{
    if (!m_operation)
        return;
    // The lock keeps acked() from running meanwhile; cancelling a running operation then ensures
    // that its callback never comes.
    pa_threaded_mainloop_lock(m_loop);
    if (pa_operation_get_state(m_operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(m_operation);
    pa_operation_unref(m_operation);
    pa_threaded_mainloop_unlock(m_loop);
    m_operation = nullptr;
}

std::unique_ptr<PendingAck> PulseWrites::send(pa_threaded_mainloop *loop, const Start &start)
{
    auto ack = std::make_unique<PendingAck>(m_owner, loop, m_pending);
    pa_threaded_mainloop_lock(loop);
    // libpulse keeps this address until the answer, which is why the PendingAck lives on the heap.
    // A reply arriving before started() does no harm to the order: it is only queued.
    pa_operation *operation = start(&PulseWrites::acked, &ack->request);
    pa_threaded_mainloop_unlock(loop);
    if (!operation)
        return nullptr;
    ack->started(operation);
    return ack;
}

void PulseWrites::failAll()
{
    // Copied: answering lets the waiting coroutines run on and end their requests.
    const QSet<PendingAck *> waiting = m_pending;
    for (PendingAck *ack : waiting)
        ack->answer(PA_ERR_CONNECTIONTERMINATED);
}

void PulseWrites::acked(pa_context *context, int success, void *request)
{
    // Runs on libpulse's thread under the loop's lock, while the operation runs: the request
    // is alive.
    const QPointer<PendingAck> ack = static_cast<PendingAck::Request *>(request)->ack;
    if (!ack)
        return;
    // The error code is read in the capture, still on libpulse's thread, before another request
    // can replace it. The request may end before the queued call runs, hence the second test.
    QMetaObject::invokeMethod(ack, [ack, error = success ? int(PA_OK) : pa_context_errno(context)] {
        if (ack)
            ack->answer(error);
    }, Qt::QueuedConnection);
}

QString PulseWrites::line(const QString &what, const QString &answer, const QString &why)
{
    return why.isEmpty() ? QStringLiteral("%1: %2").arg(what, answer) : QStringLiteral("%1: %2 (%3)").arg(what, answer, why);
}

QCoro::Task<bool> PulseWrites::answerOf(std::unique_ptr<PendingAck> ack, QString what, QString why)
{
    if (!ack) {
        qCWarning(lcSound).noquote() << line(what, QStringLiteral("not sent, no connection to the sound server"), why);
        co_return false;
    }
    // The reply is queued to this thread, so it cannot be emitted between here and the wait.
    auto answer = qCoro(ack.get(), &PendingAck::answered);
    const int error = co_await answer;
    // Every write and its answer, whoever sent it.
    if (error != PA_OK)
        qCWarning(lcSound).noquote() << line(what, QString::fromUtf8(pa_strerror(error)), why);
    else
        qCInfo(lcSound).noquote() << line(what, QStringLiteral("done"), why);
    co_return error == PA_OK;
}

} // namespace calmport
