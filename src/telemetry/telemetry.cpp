/*
 * Builds small JSON usage events and posts them over HTTP. send() first checks that the copy is
 * installed and that the setting allows it, then body() builds the payload on the caller's thread,
 * and post() gets the finished bytes on the thread this object lives on. sendActiveOncePerDay()
 * and reportNewCrashes() build on send() and keep their progress in the settings. Both store the
 * new mark before sending, so an event that fails to arrive isn't repeated.
 */
#include "telemetry.h"

#include "crash_reports.h"

#include "core/clock.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUuid>

#include <sys/utsname.h>

namespace calmport {

// m_endpoint is computed from m_host, not from the moved-out parameter, so m_host must stay
// declared before it in the class.
Telemetry::Telemetry(Settings &settings, Clock &clock, Bundle running, WebHost host, QString crashReportFolder, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_bundle(std::move(running))
    , m_host(std::move(host))
    , m_endpoint(m_host.url(QStringLiteral("/api/event")))
    , m_crashFolder(std::move(crashReportFolder))
    , m_system(systemVersion())
    , m_network(new QNetworkAccessManager(this))
{
}

QString Telemetry::systemVersion(const QString &kernelRelease)
{
    // The minor and patch groups are optional, and a group that took no part is captured as empty
    // text, which the loop turns into 0. "6.8-rc1" gives "6.8.0", and text with no leading digit
    // gives "0.0.0".
    static const QRegularExpression leading(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = leading.match(kernelRelease);
    QStringList numbers;
    for (int part = 1; part <= 3; ++part) {
        const QString number = match.captured(part);
        numbers.append(number.isEmpty() ? QStringLiteral("0") : QString::number(number.toULongLong()));
    }
    return numbers.join(QLatin1Char('.'));
}

QString Telemetry::systemVersion()
{
    struct utsname names{};
    if (::uname(&names) != 0)
        return systemVersion(QString());
    return systemVersion(QString::fromLocal8Bit(names.release));
}

QString Telemetry::installID()
{
    // The lookup and the first write share one lock; otherwise two threads sending their first
    // events together could each make an ID.
    QMutexLocker lock(&m_installIDMutex);
    if (const auto stored = m_settings.string(SettingsKeys::installID))
        return *stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_settings.setObject(SettingsKeys::installID, QVariant(made));
    return made;
}

QByteArray Telemetry::body(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok)
{
    QJsonObject event{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("install"), installID()},
        {QStringLiteral("version"), m_bundle.shortVersion().value_or(QString())},
        {QStringLiteral("build"), m_bundle.buildVersion().value_or(QString())},
        {QStringLiteral("os"), m_system},
    };
    if (name)
        event.insert(QStringLiteral("name"), *name);
    if (ok)
        event.insert(QStringLiteral("ok"), *ok);
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

void Telemetry::send(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok)
{
    // These checks come before body() is called, so a copy that may not send doesn't create and
    // store an install ID either.
    if (!m_bundle.isInstalled())
        return;
    if (!m_settings.boolValue(SettingsKeys::telemetryEnabled, true))
        return;
    // The request is made on the thread that owns the network access.
    QMetaObject::invokeMethod(this, [this, event = body(kind, name, ok)] { post(event); });
}

void Telemetry::post(const QByteArray &event)
{
    QNetworkRequest request(m_endpoint);
    request.setSslConfiguration(m_host.tls);
    request.setTransferTimeout(60'000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = m_network->post(request, event);
    // Nobody waits for the answer.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void Telemetry::sendActiveOncePerDay()
{
    // The day is the local date, so it changes at the user's midnight. With nothing stored the
    // comparison fails and the event goes out.
    const QString today = m_clock.now().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    if (m_settings.string(SettingsKeys::telemetryActiveDay) == today)
        return;
    m_settings.setObject(SettingsKeys::telemetryActiveDay, QVariant(today));
    send(QStringLiteral("active"));
}

void Telemetry::reportNewCrashes()
{
    // Read before the folder is listed, so a report written after the listing is newer than the
    // stored mark and is picked up next time.
    const QDateTime now = m_clock.now();
    const auto stored = m_settings.object(SettingsKeys::telemetryCrashCheck);
    const QDateTime lastCheck = stored && stored->typeId() == QMetaType::QDateTime ? stored->toDateTime() : QDateTime();
    m_settings.setObject(SettingsKeys::telemetryCrashCheck, QVariant(now));
    // The first check only sets the mark: older reports are never counted.
    if (!lastCheck.isValid())
        return;

    int sent = 0;
    const QFileInfoList reports = QDir(m_crashFolder).entryInfoList({CrashReports::nameStem + u'*'}, QDir::Files | QDir::CaseSensitive);
    for (const QFileInfo &report : reports) {
        // The mark has already moved, so reports beyond the limit aren't counted later: seven new
        // ones give five events.
        if (sent == maxCrashEvents)
            break;
        const QDateTime modified = report.lastModified();
        if (!modified.isValid() || modified <= lastCheck)
            continue;
        send(QStringLiteral("crash"));
        ++sent;
    }
}

} // namespace calmport
