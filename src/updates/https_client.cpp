// The web module (libcalmport-web.so): the only code that links Qt Network.
#include "web_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>

namespace calmport {
namespace {

// Given authorities replace the default certificate set instead of adding to it; an empty array
// keeps the defaults.
QNetworkRequest requestFor(const QUrl &url, const QByteArray &authorities)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!authorities.isEmpty())
        tls.setCaCertificates(QSslCertificate::fromData(authorities, QSsl::Pem));
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    return request;
}

// Holds no state: each request gets its own access manager, so nothing carries over between calls
// on the shared instance.
class HttpsClient final : public WebClient
{
public:
    std::optional<QByteArray> fetch(const QUrl &url, const QByteArray &authorities, const FetchLimits &limits,
                                    const Cancellation *cancellation) override;
    void post(const QUrl &url, const QByteArray &authorities, const QByteArray &json) override;
};

// Blocks the caller by running a local event loop until the reply finishes. A refusal, network
// error, unsuitable status or oversized body gives nothing, never a partial body.
std::optional<QByteArray> HttpsClient::fetch(const QUrl &url, const QByteArray &authorities, const FetchLimits &limits,
                                             const Cancellation *cancellation)
{
    if (url.scheme() != QStringLiteral("https"))
        return std::nullopt;

    QNetworkAccessManager network;
    QNetworkRequest request = requestFor(url, authorities);
    // This limit covers a stalled transfer and starts again with each bit of progress. The
    // deadline timer below bounds the whole request.
    request.setTransferTimeout(int(limits.stall.count()));
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    // Declared after the access manager, so the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QByteArray body;
    bool refused = false;
    QEventLoop loop;

    // abort() makes the reply emit finished, which also ends the loop.
    const auto refuse = [&] {
        refused = true;
        reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        // A missing length reads as 0 and passes; the count of received bytes in readyRead then
        // enforces the limit.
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
        // Connected by name: the signal's code lives in the program, not in this module.
        QObject::connect(cancellation, SIGNAL(cancelled()), reply.get(), SLOT(abort()));
        if (cancellation->isCancelled())
            refuse();
    }

    // A refusal just above finishes the reply before the loop runs. That early quit() would be
    // lost, and exec() would then wait for a signal that has already been sent.
    if (!reply->isFinished())
        loop.exec();

    if (refused || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return std::nullopt;
    // Picks up data that was still unread when the reply finished, under the same size limit.
    body += reply->readAll();
    if (body.size() > limits.maxBytes)
        return std::nullopt;
    return body;
}

// Returns at once and reports no result. The calling thread needs a running event loop for the
// request to go out and be cleaned up.
void HttpsClient::post(const QUrl &url, const QByteArray &authorities, const QByteArray &json)
{
    QNetworkRequest request = requestFor(url, authorities);
    request.setTransferTimeout(60'000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // One access manager per event: events are rare, and it goes with its reply.
    auto *network = new QNetworkAccessManager;
    QNetworkReply *reply = network->post(request, json);
    // The reply is a child of its access manager, so deleting the manager frees both. deleteLater
    // waits until the signal has been handled.
    QObject::connect(reply, &QNetworkReply::finished, network, &QObject::deleteLater);
}

} // namespace
} // namespace calmport

// C linkage gives the function a plain symbol name that can be looked up once the module is
// loaded.
extern "C" Q_DECL_EXPORT calmport::WebClient *calmport_web_client()
{
    // The module owns this object, so callers must not delete it.
    static calmport::HttpsClient client;
    return &client;
}
