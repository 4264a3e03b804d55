#pragma once

#include <QByteArray>
#include <QObject>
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

// HTTPS, as the web module (libcalmport-web.so) provides it. `authorities` are PEM
// certificates to trust instead of the system's; empty means the system's.
class WebClient
{
public:
    virtual ~WebClient() = default;

    // Reads the whole body of an HTTPS URL, blocking the calling thread (which runs its own
    // event loop meanwhile): for worker threads only. Nothing on any failure, a status other
    // than 2xx, a body over the limit, or once `cancellation` is cancelled.
    virtual std::optional<QByteArray> fetch(const QUrl &url, const QByteArray &authorities, const FetchLimits &limits,
                                            const Cancellation *cancellation) = 0;
    // Sends a JSON body and forgets it: nobody waits for the answer. Needs the calling
    // thread's event loop.
    virtual void post(const QUrl &url, const QByteArray &authorities, const QByteArray &json) = 0;
};

// The module's one entry point, resolved by name.
using WebClientEntry = WebClient *(*)();
inline constexpr char webClientEntryName[] = "calmport_web_client";

} // namespace calmport
