#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>

// libpulse's handles, declared here so that only .cpp files include libpulse.
struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace calmport {

// One write waiting for the server's yes or no. Owned by the awaiting coroutine; libpulse's
// callback reaches it only while its operation runs, under the loop's lock.
class PendingAck final : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QPointer<PendingAck> ack;
    };

    // `pending` belongs to `owner` and lists the writes that wait.
    PendingAck(QObject *owner, pa_threaded_mainloop *loop, QSet<PendingAck *> &pending);
    // A coroutine may end after the server object: then it was answered and released.
    ~PendingAck() override;

    void started(pa_operation *operation);
    // The first answer counts: the server's, the timeout's or the lost connection's. `error` is
    // libpulse's error code, PA_OK (0) when the write was done.
    void answer(int error);

    std::function<void()> onSuccess; // applied to the state before the write completes

Q_SIGNALS:
    void answered(int error);

private:
    // No callback into this object after this.
    void release();

    QPointer<QObject> m_owner;
    pa_threaded_mainloop *m_loop;
    QSet<PendingAck *> *m_pending;
    pa_operation *m_operation = nullptr;
    QTimer m_timer;
    bool m_done = false;

public:
    Request request;
};

// The writes sent to the sound server that wait for their answers, each answered once: by the
// server, by SoundServer::writeTimeout, or with false when the connection is lost. A failed write
// is logged here, with libpulse's name for its error.
class PulseWrites
{
public:
    // Run under the loop's lock with libpulse's answer callback and its argument: starts the
    // write, or returns null when it cannot be sent.
    using Start = std::function<pa_operation *(void (*done)(pa_context *, int success, void *request), void *request)>;

    // `owner` is the object whose thread the answers arrive on.
    explicit PulseWrites(QObject *owner) : m_owner(owner) {}

    // Null when nothing was sent.
    std::unique_ptr<PendingAck> send(pa_threaded_mainloop *loop, const Start &start);
    // Every write still waiting completes with false.
    void failAll();

    // The write's answer; false when it was not sent. Logged once: `what` names the write and its
    // object, `why` the reason it is made.
    static QCoro::Task<bool> answerOf(std::unique_ptr<PendingAck> ack, QString what, QString why);
    // "`what`: `answer` (`why`)", for the log.
    static QString line(const QString &what, const QString &answer, const QString &why);

private:
    static void acked(pa_context *, int success, void *request);

    QObject *m_owner;
    QSet<PendingAck *> m_pending;
};

} // namespace calmport
