#pragma once

#include "rule.h"

#include "core/say_once.h"
#include "notifications/issue_notifier.h"
#include "session/session_watcher.h"
#include "telemetry/usage_events.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace calmport {

class AudioSystem;
class BluetoothInterlock;
class BluetoothSystem;
class Clock;
class HistoryLog;
class Settings;

// What the engine is built from.
struct EngineDeps
{
    Settings &settings;
    Clock &clock;
    AudioSystem &audio;
    BluetoothSystem &bluetooth;
    // One Bluetooth operation at a time, shared with the device manager.
    BluetoothInterlock &interlock;
    SessionWatcher &session;
    HistoryLog &history;
    // Shared with the devices' notices; its Fix comes back through fixById.
    IssueNotifier &notifier;
    // Told of each event worth counting: a problem detected, a fix run.
    UsageEvents &usage;
    RuleList rules;
    // The manual fix that Fix now runs when nothing is detected (one of `rules`); none: Fix now
    // then does nothing.
    std::shared_ptr<const Rule> fixWhenNothing = {};
};

// Runs the rules: detection, fixing (asked for or automatic) and the problems' notifications.
// Lives on the main thread; every published property notifies on each assignment, changed or not.
class Engine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList issues READ issues NOTIFY issuesChanged)
    Q_PROPERTY(QHash<QString, QString> choices READ choices NOTIFY choicesChanged)
    Q_PROPERTY(bool isFixing READ isFixing NOTIFY isFixingChanged)
    Q_PROPERTY(qint64 fixCount READ fixCount NOTIFY fixCountChanged)

public:
    static constexpr std::chrono::seconds settleDelay{5};
    static constexpr std::chrono::seconds autoCooldown{60};

    explicit Engine(EngineDeps deps, QObject *parent = nullptr);
    ~Engine() override;

    // Published state.
    QStringList issues() const { return m_issues; }
    // What the user chose in each detected problem that has a choice (Rule::choice()), by id.
    QHash<QString, QString> choices() const { return m_choices; }
    bool isFixing() const { return m_isFixing; }
    qint64 fixCount() const { return m_fixCount; }

    const RuleList &rules() const { return m_deps.rules; }
    BluetoothInterlock &interlock() const { return m_deps.interlock; }
    std::shared_ptr<const Rule> rule(const QString &id) const;

    // Detection and fixing.
    void refresh();
    // `how` says in the log who asked for it.
    QCoro::Task<> fix(std::shared_ptr<const Rule> rule, QString how = QStringLiteral("as asked"));
    QCoro::Task<> fixNow(QString how = QStringLiteral("by Fix now"));
    // A notification's Fix: the rule by its id, while the engine is there.
    static QCoro::Task<> fixById(QPointer<Engine> self, QString ruleID);

Q_SIGNALS:
    void issuesChanged();
    void choicesChanged();
    void isFixingChanged();
    void fixCountChanged();
    // A fix ended and the problems were detected again.
    void fixEnded(const QString &ruleID);

private:
    // Detection and fixing.
    void observeAudio();
    // A connection change settles like an audio change: a headset may connect without any
    // sound device coming. So does the session coming to the front or going.
    void observeConnections();
    void audioChanged();
    QCoro::Task<> evaluate();
    QCoro::Task<> settleThenEvaluate(quint64 generation);
    void logDetected(const QStringList &ids, const QHash<QString, QString> &details);
    // Why automatic fixing leaves the problem alone now, or nothing when it may fix it.
    std::optional<QString> holdsBack(const Rule &rule) const;
    // Logs a decision about a problem once, until it changes.
    void logDecision(const Rule &rule, const QString &decision);
    // One line when a detected problem's fix stops or starts being offered.
    void logWhyNotFixable(const QStringList &ids);

    // The devices an outcome may call OK only if they are connected at its end: those
    // connected, or being connected, when the fix began.
    QSet<QString> connectedBefore() const;

    void sendEvent(const QString &kind, const std::optional<QString> &name = {}, std::optional<bool> ok = {});

    // Published setters: each assignment notifies.
    void setIssues(QStringList value);
    void setChoices(QHash<QString, QString> value);
    void setIsFixing(bool value);
    void setFixCount(qint64 value);

    EngineDeps m_deps;

    QStringList m_issues;
    QHash<QString, QString> m_choices;
    bool m_isFixing = false;
    qint64 m_fixCount = 0;

    QHash<QString, QDateTime> m_lastAutoAttempt;
    // By rule id: why it cannot be fixed, as announced; what was logged as detected, as
    // decided, and why its fix is not offered.
    SayOnce m_announced;
    SayOnce m_detected;
    SayOnce m_decided;
    SayOnce m_notFixable;
    quint64 m_debounceGeneration = 0;
    Lifetime m_lifetime; // a fix or a settle resumes from the event loop, maybe after this is gone
    QSet<QString> m_connectedSeen;
};

} // namespace calmport
