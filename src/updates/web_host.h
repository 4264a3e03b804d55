#pragma once

#include "web_module.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace calmport {

// The product's web host: the update feed, the update download and the usage events.
struct WebHost
{
    QString host;
    int port = -1;
    QByteArray authorities;              // PEM certificates trusted instead of the system's
    std::shared_ptr<WebModule> module;   // the HTTPS code; without it nothing is fetched or sent

    // The host chosen at build time (CALMPORT_WEB_HOST), trusted through the system's
    // certificate authorities, reached through the bundle's web module. There is
    // deliberately no run-time override.
    static WebHost product();

    // https://<host>[:port]<path>
    QUrl url(const QString &path) const;

    // Through the module, loaded on first use; see WebClient.
    std::optional<QByteArray> fetch(const QUrl &url, const FetchLimits &limits, const Cancellation *cancellation) const;
    void post(const QUrl &url, const QByteArray &json) const;

private:
    WebClient *client() const;
};

} // namespace calmport
