#include "pactl_watch.h"

#include "sound_server.h"

#include "test_support.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace calmport::test {

QJsonArray pactlList(const QString &kind)
{
    const auto listing = pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), kind});
    return listing ? QJsonDocument::fromJson(listing->toUtf8()).array() : QJsonArray();
}

QList<int> calmportClients()
{
    QList<int> found;
    for (const auto &client : pactlList(QStringLiteral("clients"))) {
        const QJsonObject entry = client.toObject();
        if (entry.value(u"properties").toObject().value(u"application.name").toString() == u"Calmport")
            found.append(entry.value(u"index").toInt());
    }
    return found;
}

PactlWatch::PactlWatch()
{
    m_subscription.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_subscription, &QProcess::readyReadStandardOutput, this, [this] {
        // Clients come and go with every pactl call a check makes: only the rest is news.
        const QList<QByteArray> events = m_subscription.readAllStandardOutput().split('\n');
        m_live = true;
        if (std::any_of(events.cbegin(), events.cend(), [](const QByteArray &event) { return !event.isEmpty() && !event.contains(" on client #"); }))
            Q_EMIT serverChanged();
    });
    m_subscription.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
    m_subscription.waitForStarted(5000);
    // pactl subscribes a while after it starts, longer on a busy machine, and what happens
    // before is never reported. Another client's coming and going shows once it listens.
    QDeadlineTimer deadline(20000);
    while (!m_live && !deadline.hasExpired() && m_subscription.state() == QProcess::Running) {
        pactl({QStringLiteral("info")});
        m_subscription.waitForReadyRead(1000);
    }
}

PactlWatch::~PactlWatch()
{
    m_subscription.kill();
    m_subscription.waitForFinished(5000);
}

bool PactlWatch::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return waitOnSignal(this, &PactlWatch::serverChanged, condition, timeoutMs);
}

} // namespace calmport::test
