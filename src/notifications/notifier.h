#pragma once

#include "issue_notifier.h"

#include "core/lifetime.h"

#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace calmport {

// Announces issues as desktop notifications (org.freedesktop.Notifications) with one "Fix"
// button where the server shows buttons, and hands the rule id of a pressed Fix back through
// onFix. Lives on the main thread; every bus call is asynchronous.
class Notifier final : public QObject, public IssueNotifier
{
    Q_OBJECT

public:
    explicit Notifier(std::function<void(const QString &ruleID)> onFix, QObject *parent = nullptr);
    ~Notifier() override;

    // Shows the notification, replacing an earlier one for the same rule; without the Fix
    // button where the server has no action buttons, dropped without a word where no server
    // answers. Returns at once.
    void post(const QString &ruleID, const QString &body) override;
    // The same without the Fix button.
    void notice(const QString &key, const QString &body) override;

    static NotifierFactory factory();

Q_SIGNALS:
    // The end of one post: the server's id of the notification shown, or 0 when dropped.
    void postFinished(const QString &ruleID, uint notificationId);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey, const QDBusMessage &message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage &message);

private:
    struct Request
    {
        QString ruleID; // or a notice's key
        QString body;
        bool fixable = true;
    };
    // A notification on screen: the server that gave out its id, and its rule.
    struct Shown
    {
        QString server;
        QString ruleID;
        bool fixable = true;
    };

    void startNext();
    QCoro::Task<> show(Request request);
    QCoro::Task<> notify(Request request, QString server, bool withActions, bool markup);
    void finish(const QString &ruleID, uint notificationId);
    void serverChanged(const QString &newOwner);

    std::function<void(const QString &)> m_onFix;
    QList<Request> m_queue; // one post at a time, so a second one can replace the first
    bool m_posting = false;
    QHash<uint, Shown> m_shown;
    Lifetime m_lifetime; // D-Bus answers come from the event loop, maybe after this is gone
};

} // namespace calmport
