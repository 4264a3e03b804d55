/*
 * Turns Qt's asynchronous transfer into one blocking call: a local event loop runs while handlers
 * collect the body, and the size limit, the deadline and a cancellation share one way to abort.
 * The outcome is decided after the loop from the refusal flag, the reply's error and the status. A
 * Cancellation stays cancelled, so later fetches given the same object yield nothing.
 */
#include "web_fetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace calmport {

void Cancellation::cancel()
{
    // Set before the signal, so a fetch that connects too late to receive it still sees the flag.
    m_cancelled = true;
    Q_EMIT cancelled();
}

std::optional<QByteArray> fetch(const QUrl &url, const QSslConfiguration &tls, const FetchLimits &limits, const Cancellation *cancellation)
{
    if (url.scheme() != QStringLiteral("https"))
        return std::nullopt;

    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    request.setTransferTimeout(int(limits.stall.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QByteArray body;
    bool refused = false;
    QEventLoop loop;

    const auto refuse = [&] {
        refused = true;
        reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        // A missing length reads as 0 and passes; the count of received bytes below still enforces
        // the limit.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limits.maxBytes)
            refuse();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        body += reply->readAll();
        if (body.size() > limits.maxBytes)
            refuse();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, refuse);
    deadline.start(limits.total);
    if (cancellation) {
        // Queued to this thread's loop; a cancel before the connection is caught just after.
        QObject::connect(cancellation, &Cancellation::cancelled, &loop, refuse);
        if (cancellation->isCancelled())
            refuse();
    }

    // A refusal above may already have finished the reply; its quit() came before exec() and is
    // lost, so entering the loop would hang.
    if (!reply->isFinished())
        loop.exec();

    if (refused || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return std::nullopt;
    body += reply->readAll();
    if (body.size() > limits.maxBytes)
        return std::nullopt;
    return body;
}

} // namespace calmport
