/*
 * Runs a Python HTTPS server as a child process and serves files from a temporary folder. start()
 * has openssl make a key and certificate there, launches the script and takes the port from the
 * first line it prints. webHost() and url() hand out that port and certificate, so they need a
 * successful start() first. What is served changes while the server runs, by writing and removing
 * files under root, and the request log is read back from disk at each call.
 */
#include "https_test_server.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtDebug>

namespace calmport::test {

HttpsTestServer::HttpsTestServer() = default;

HttpsTestServer::~HttpsTestServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Closing the script's input gives it up to three seconds to end by itself before it is
        // killed. The wait after the kill has no limit, so the process is gone before the members,
        // and with them the temporary folder, are destroyed.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }
}

bool HttpsTestServer::start()
{
    const QString dir = m_dir.path();
    // Only root holds served files: the key, the certificate and the request log sit beside it,
    // not in it.
    QDir().mkpath(dir + QStringLiteral("/root"));
    QProcess openssl;
    // With both channels merged, readAll() in the warning below includes what openssl wrote to
    // standard error.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key without a passphrase, so nothing prompts for one. The subjectAltName
    // entry is there because clients connect to an IP address, which has to match the certificate.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"), dir + QStringLiteral("/cert.pem"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        qWarning() << "openssl failed:" << openssl.readAll();
        return false;
    }
    QFile certificate(dir + QStringLiteral("/cert.pem"));
    if (!certificate.open(QIODevice::ReadOnly))
        return false;
    m_certificate = certificate.readAll();

    const QString script = qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/tests/support/https_server.py");
    // Standard error goes straight to the test's own output, which leaves standard output to the
    // port line read below.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {script, dir + QStringLiteral("/root"), dir + QStringLiteral("/cert.pem"), dir + QStringLiteral("/key.pem"),
                     dir + QStringLiteral("/requests.log")});
    if (!m_process.waitForStarted(10000))
        return false;
    // The line may arrive in pieces, so this loops until it is complete. The ten seconds apply to
    // each wait, not to the loop as a whole, and a script that ends early also makes the wait
    // return false.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000)) {
            qWarning() << "the HTTPS test server did not start";
            return false;
        }
    }
    bool ok = false;
    m_port = m_process.readLine().trimmed().toInt(&ok);
    return ok;
}

WebHost HttpsTestServer::webHost() const
{
    // One module is made at the first call and shared by every WebHost handed out afterwards.
    static const auto module = std::make_shared<WebModule>(QStringLiteral(CALMPORT_WEB_MODULE));
    return WebHost{QStringLiteral("127.0.0.1"), m_port, m_certificate, module};
}

QUrl HttpsTestServer::url(const QString &path) const
{
    return webHost().url(path);
}

QString HttpsTestServer::file(const QString &path) const
{
    return m_dir.path() + QStringLiteral("/root") + path;
}

void HttpsTestServer::put(const QString &path, const QByteArray &content)
{
    // The path is appended as it stands, so it must begin with a slash: "/a/b.json" becomes
    // root/a/b.json, and the folder root/a is made when it does not exist.
    const QString target = file(path);
    QDir().mkpath(QFileInfo(target).path());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
        qWarning() << "could not serve" << path;
}

void HttpsTestServer::remove(const QString &path)
{
    QFile::remove(file(path));
}

void HttpsTestServer::stall(const QString &path)
{
    // Behaviour is switched by an empty marker file next to the served one: stall("/version.json")
    // creates "/version.json.stall". The marker stays until it is removed.
    put(path + QStringLiteral(".stall"), {});
}

void HttpsTestServer::hold(const QString &path)
{
    put(path + QStringLiteral(".hold"), {});
}

void HttpsTestServer::letGo(const QString &path)
{
    remove(path + QStringLiteral(".hold"));
}

void HttpsTestServer::omitLength(const QString &path)
{
    put(path + QStringLiteral(".nolength"), {});
}

QList<HttpsTestServer::Request> HttpsTestServer::requests() const
{
    QList<Request> result;
    QFile log(m_dir.path() + QStringLiteral("/requests.log"));
    if (!log.open(QIODevice::ReadOnly))
        return result;
    // The log holds one JSON object per line. The piece after the last newline, or a line still
    // being written, parses to an empty object and is skipped.
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty())
            continue;
        result.append({entry.value(QStringLiteral("method")).toString(), entry.value(QStringLiteral("path")).toString(),
                       entry.value(QStringLiteral("contentType")).toString(), entry.value(QStringLiteral("body")).toString().toUtf8()});
    }
    return result;
}

QList<HttpsTestServer::Request> HttpsTestServer::requests(const QString &method, const QString &path) const
{
    // Both values must match exactly, and the log is read afresh, so a repeated call sees requests
    // that came in between.
    QList<Request> result;
    for (const Request &request : requests()) {
        if (request.method == method && request.path == path)
            result.append(request);
    }
    return result;
}

} // namespace calmport::test
