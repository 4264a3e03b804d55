#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <optional>

namespace calmport {

// Ends fetches in progress on any thread, at once, from any thread.
class Cancellation : public QObject
{
    Q_OBJECT
public:
    void cancel();
    bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    std::atomic<bool> m_cancelled = false;
};

struct FetchLimits
{
    qint64 maxBytes;                    // larger bodies are refused
    std::chrono::milliseconds total;    // the whole transfer
    std::chrono::milliseconds stall;    // no data at all for this long
};

// Reads the whole body of an HTTPS URL, blocking the calling thread (which runs its own
// event loop meanwhile): for worker threads only. Nothing on any failure, a status other
// than 2xx, a body over the limit, or once `cancellation` is cancelled.
std::optional<QByteArray> fetch(const QUrl &url, const QSslConfiguration &tls, const FetchLimits &limits,
                                const Cancellation *cancellation = nullptr);

} // namespace calmport
