#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <optional>

namespace calmport {

struct FetchLimits
{
    qint64 maxBytes;                    // larger bodies are refused
    std::chrono::milliseconds total;    // the whole transfer
    std::chrono::milliseconds stall;    // no data at all for this long
};

// Reads the whole body of an HTTPS URL, blocking the calling thread (which runs its own
// event loop meanwhile): for worker threads only. Nothing on any failure, a status other
// than 2xx, or a body over the limit.
std::optional<QByteArray> fetch(const QUrl &url, const QSslConfiguration &tls, const FetchLimits &limits);

} // namespace calmport
