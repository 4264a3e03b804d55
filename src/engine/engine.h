#pragma once

#include "rule.h"

#include "notifications/issue_notifier.h"
#include "session/login_item_service.h"
#include "session/session_watcher.h"
#include "shortcut/hotkey_registration.h"
#include "telemetry/usage_events.h"
#include "updates/update_service.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace calmport {

class AudioSystem;
class BluetoothSystem;
class Clock;
class HistoryLog;
class Settings;

// What the engine is built from. Every service pointer may be null: that service then does
// nothing (tests leave out what they do not exercise).
struct EngineDeps
{
    Settings &settings;
    Clock &clock;
    RuleList rules;
    AudioSystem *audio = nullptr;
    BluetoothSystem *bluetooth = nullptr;
    SessionWatcher *session = nullptr; // none: this session counts as the active one
    HistoryLog *history = nullptr; // none: no line is written
    // Shared with the devices' notices; its Fix comes back through fixById.
    IssueNotifier *notifier = nullptr;
    LoginItemService *loginItem = nullptr;
    UpdateService *updater = nullptr;
    UsageEvents *usage = nullptr;
    HotkeyFactory makeHotkey = {};
};

// Runs the rules: detection, fixing (asked for or automatic) and the problems' notifications.
// Lives on the main thread; every published property notifies on each assignment, changed or not.
class Engine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList issues READ issues NOTIFY issuesChanged)
    Q_PROPERTY(QHash<QString, QString> choices READ choices NOTIFY choicesChanged)
    Q_PROPERTY(bool isFixing READ isFixing NOTIFY isFixingChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool hotkeyEnabled READ hotkeyEnabled NOTIFY hotkeyEnabledChanged)
    Q_PROPERTY(calmport::Shortcut shortcut READ shortcut NOTIFY shortcutChanged)
    Q_PROPERTY(qint64 fixCount READ fixCount NOTIFY fixCountChanged)
    Q_PROPERTY(std::optional<calmport::Release> availableUpdate READ availableUpdate NOTIFY availableUpdateChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(bool updateFailed READ updateFailed NOTIFY updateFailedChanged)

public:
    static constexpr std::chrono::nanoseconds settleDelay{5'000'000'000};
    static constexpr double autoCooldown = 60.0;
    static constexpr std::chrono::milliseconds activeCheckInterval{21'600'000};

    explicit Engine(EngineDeps deps, QObject *parent = nullptr);
    ~Engine() override;

    // Published state.
    QStringList issues() const { return m_issues; }
    // What the user chose in each detected problem that has a choice (Rule::choice()), by id.
    QHash<QString, QString> choices() const { return m_choices; }
    bool isFixing() const { return m_isFixing; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool hotkeyEnabled() const { return m_hotkeyEnabled; }
    Shortcut shortcut() const { return m_shortcut; }
    qint64 fixCount() const { return m_fixCount; }
    std::optional<Release> availableUpdate() const { return m_availableUpdate; }
    bool isUpdating() const { return m_isUpdating; }
    bool updateFailed() const { return m_updateFailed; }

    const RuleList &rules() const { return m_deps.rules; }
    std::shared_ptr<const Rule> rule(const QString &id) const;

    // Detection and fixing.
    void refresh();
    // `how` says in the log who asked for it.
    QCoro::Task<> fix(std::shared_ptr<const Rule> rule, QString how = QStringLiteral("as asked"));
    QCoro::Task<> fixNow();
    // A notification's Fix: the rule by its id, while the engine is there.
    static QCoro::Task<> fixById(QPointer<Engine> self, QString ruleID);

    // Services.
    void setHotkeyEnabled(bool enabled);
    void setShortcut(const Shortcut &shortcut);
    // Lets go of the combination while a new one is being recorded, so pressing the old one
    // there does not fix anything; resuming registers it again as the setting wants.
    void pauseHotkey(bool paused);
    void setLaunchAtLogin(bool enabled);
    void checkForUpdate();
    QCoro::Task<> installUpdate();
    // The program is going: timers stop, the hot key is let go, and an update check or
    // installation in progress is cancelled, or, past its swap, finished and relaunched.
    // Returns once no service work runs any more. Idempotent; the destructor calls it.
    void shutDown();

Q_SIGNALS:
    void issuesChanged();
    void choicesChanged();
    void isFixingChanged();
    void launchAtLoginChanged();
    void hotkeyEnabledChanged();
    void shortcutChanged();
    void fixCountChanged();
    void availableUpdateChanged();
    void isUpdatingChanged();
    void updateFailedChanged();
    // A fix ended and the problems were detected again.
    void fixEnded(calmport::RuleKind kind);

private:
    // Detection and fixing.
    void observeAudio();
    // A connection change settles like an audio change: a headset may connect without any
    // sound device coming. So does the session coming to the front or going.
    void observeConnections();
    void audioChanged();
    QCoro::Task<> evaluate();
    static QCoro::Task<> settleThenEvaluate(QPointer<Engine> self, quint64 generation);
    void logDetected(const QStringList &ids, const QHash<QString, QString> &details);
    // Why automatic fixing leaves the problem alone now, or nothing when it may fix it.
    std::optional<QString> holdsBack(const Rule &rule) const;
    // Logs a decision about a problem once, until it changes.
    void logDecision(const Rule &rule, const QString &decision);
    // One line when a detected problem's fix stops or starts being offered.
    void logWhyNotFixable(const QStringList &ids);

    void record(const QString &text);

    // Services.
    HotkeyRegistration *hotkey();
    void startTelemetry();
    void sendEvent(const QString &kind, const std::optional<QString> &name = {}, std::optional<bool> ok = {});
    static QCoro::Task<> runUpdateCheck(QPointer<Engine> self);
    static QCoro::Task<> fixNowFromHotkey(QPointer<Engine> self);

    // Published setters: each assignment notifies.
    void setIssues(QStringList value);
    void setChoices(QHash<QString, QString> value);
    void setIsFixing(bool value);
    void setLaunchAtLoginState(bool value);
    void setHotkeyEnabledState(bool value);
    void setShortcutState(Shortcut value);
    void setFixCount(qint64 value);
    void setAvailableUpdate(std::optional<Release> value);
    void setIsUpdating(bool value);
    void setUpdateFailed(bool value);

    EngineDeps m_deps;

    QStringList m_issues;
    QHash<QString, QString> m_choices;
    bool m_isFixing = false;
    bool m_launchAtLogin = false;
    bool m_hotkeyEnabled = false;
    Shortcut m_shortcut;
    qint64 m_fixCount = 0;
    std::optional<Release> m_availableUpdate;
    bool m_isUpdating = false;
    bool m_updateFailed = false;

    QHash<QString, QDateTime> m_lastAutoAttempt;
    QSet<QString> m_notified; // the rule's id, and why it cannot be fixed when it cannot
    QHash<QString, QString> m_details;   // what was last logged as detected, by id
    QHash<QString, QString> m_decisions; // what was last logged as decided, by id
    QHash<QString, QString> m_whyNotFixable; // by rule id, as last logged
    quint64 m_debounceGeneration = 0;
    QSet<QString> m_connectedSeen;
    std::unique_ptr<HotkeyRegistration> m_hotkey;
    std::unique_ptr<QObject> m_activeTimer;
    // The update check, the installation and the crash-report check: never the shared pool,
    // where they would wait behind Bluetooth work and hold up the program's exit.
    QThreadPool m_serviceWork;
    bool m_shutDown = false;
};

} // namespace calmport
