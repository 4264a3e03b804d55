#pragma once

#include <QJsonArray>
#include <QObject>
#include <QProcess>

#include <functional>

namespace calmport::test {

// `pactl -f json list KIND` ("cards", "sinks", "sources") of the sandbox's sound server;
// empty when pactl failed.
QJsonArray pactlList(const QString &kind);

// The server's indexes of its clients that call themselves Calmport: its connections.
QList<int> calmportClients();

// Follows the sandbox's sound server through `pactl subscribe`, so a test waits on the
// server's own events. Make it before the changes it waits for: it is made once the
// subscription is live.
class PactlWatch final : public QObject
{
    Q_OBJECT

public:
    PactlWatch();
    ~PactlWatch() override;

    // True once `condition` holds: checked now and after each burst of server events; false
    // after `timeoutMs` without it.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000);

Q_SIGNALS:
    void serverChanged();

private:
    QProcess m_subscription;
    bool m_live = false; // the subscription has reported something
};

} // namespace calmport::test
