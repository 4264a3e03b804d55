#pragma once

#include "usage_events.h"
#include "updates/bundle.h"
#include "updates/web_host.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;

namespace calmport {

class Clock;
class Settings;

// Anonymous usage events: one JSON POST to /api/event on the web host per event, never
// queued or retried. Only an installed copy sends, and only while "telemetryEnabled" is
// not a stored false. Lives on the thread that made it; send() may be called from any thread.
class Telemetry final : public QObject, public UsageEvents
{
    Q_OBJECT
public:
    Telemetry(Settings &settings, Clock &clock, Bundle running, WebHost host, QString crashReportFolder, QObject *parent = nullptr);

    void send(const QString &kind, const std::optional<QString> &name = {}, std::optional<bool> ok = {}) override;
    void sendActiveOncePerDay() override;
    void reportNewCrashes() override;

    static constexpr int maxCrashEvents = 5;

    // The kernel release as major.minor.patch ("6.1.0" for "6.1.0-18-amd64").
    static QString systemVersion(const QString &kernelRelease);
    static QString systemVersion();

private:
    QString installID();
    QByteArray body(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok);
    void post(const QByteArray &body);

    Settings &m_settings;
    Clock &m_clock;
    const Bundle m_bundle;
    const WebHost m_host;
    const QUrl m_endpoint;
    const QString m_crashFolder;
    const QString m_system;
    QMutex m_installIDMutex;
    QNetworkAccessManager *m_network;
};

} // namespace calmport
