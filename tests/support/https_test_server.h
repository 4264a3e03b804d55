#pragma once

#include "updates/web_host.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace calmport::test {

// A local HTTPS server (tests/support/https_server.py) with a certificate made for it.
// Only the WebHost it hands out trusts that certificate.
class HttpsTestServer
{
public:
    struct Request
    {
        QString method;
        QString path;
        QString contentType;
        QByteArray body;
    };

    HttpsTestServer();
    ~HttpsTestServer();

    // Makes the certificate and starts the server; false (with a warning) when it cannot.
    bool start();

    WebHost webHost() const;
    QUrl url(const QString &path) const;

    // Files served under a path ("/version.json").
    void put(const QString &path, const QByteArray &content);
    void remove(const QString &path);
    // The next GETs of `path` send the headers, then stall (or send no length).
    void stall(const QString &path);
    void omitLength(const QString &path);
    // The next GETs of `path` send the headers and a few bytes, then the rest once let go.
    void hold(const QString &path);
    void letGo(const QString &path);

    // Every request so far, in arrival order.
    QList<Request> requests() const;
    QList<Request> requests(const QString &method, const QString &path) const;

private:
    QString file(const QString &path) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = -1;
    QByteArray m_certificate;
};

} // namespace calmport::test
