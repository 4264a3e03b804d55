#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

namespace calmport {

// The product's web host: the update feed, the update download and the usage events.
struct WebHost
{
    QString host;
    int port = -1;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();

    // The host chosen at build time (CALMPORT_WEB_HOST), trusted through the system's
    // certificate authorities. There is deliberately no run-time override.
    static WebHost product();

    // https://<host>[:port]<path>
    QUrl url(const QString &path) const;
};

} // namespace calmport
