#pragma once

#include "rule.h"

#include "bluetooth/peer.h"
#include "core/history.h"
#include "notifications/issue_notifier.h"
#include "session/login_item_service.h"
#include "session/session_watcher.h"
#include "session/sleep_watcher.h"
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

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace calmport {

class AudioSystem;
class BluetoothSystem;
class BusyDevice;
class Clock;
class Favorites;
class Settings;
class WakeReconnector;

// What the engine is built from. Every service pointer may be null: that service then does
// nothing (tests leave out what they do not exercise).
struct EngineDeps
{
    Settings &settings;
    Clock &clock;
    RuleList rules;
    AudioSystem *audio = nullptr;
    BluetoothSystem *bluetooth = nullptr;
    SleepWatcher *sleep = nullptr;
    SessionWatcher *session = nullptr; // none: this session counts as the active one
    BusyDevice *busyDevice = nullptr; // shared with the rules that leave it alone; none: the engine keeps its own
    LoginItemService *loginItem = nullptr;
    UpdateService *updater = nullptr;
    UsageEvents *usage = nullptr;
    HotkeyFactory makeHotkey = {};
    NotifierFactory makeNotifier = {};
    // Told of each card profile the user chose here (card, profile), so the rules leave a call
    // mode chosen on purpose alone.
    std::function<void(const QString &card, const QString &profile)> profileChosen = {};
};

// The program's single controller. Lives on the main thread; every published property
// notifies on each assignment, changed or not.
class Engine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList issues READ issues NOTIFY issuesChanged)
    Q_PROPERTY(QHash<QString, QString> choices READ choices NOTIFY choicesChanged)
    Q_PROPERTY(QList<calmport::LogEntry> log READ log NOTIFY logChanged)
    Q_PROPERTY(bool isFixing READ isFixing NOTIFY isFixingChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QList<calmport::Peer> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QSet<QString> favorites READ favorites NOTIFY favoritesChanged)
    Q_PROPERTY(std::optional<QString> busyDevice READ busyDevice NOTIFY busyDeviceChanged)
    Q_PROPERTY(bool hotkeyEnabled READ hotkeyEnabled NOTIFY hotkeyEnabledChanged)
    Q_PROPERTY(calmport::Shortcut shortcut READ shortcut NOTIFY shortcutChanged)
    Q_PROPERTY(bool blockBluetoothMic READ blockBluetoothMic NOTIFY blockBluetoothMicChanged)
    Q_PROPERTY(qint64 fixCount READ fixCount NOTIFY fixCountChanged)
    Q_PROPERTY(std::optional<calmport::Release> availableUpdate READ availableUpdate NOTIFY availableUpdateChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(bool updateFailed READ updateFailed NOTIFY updateFailedChanged)

public:
    static constexpr std::chrono::seconds settleDelay{5};
    static constexpr std::chrono::seconds wakeDelay{10};
    static constexpr std::chrono::seconds autoCooldown{60};
    static constexpr std::chrono::milliseconds activeCheckInterval{21'600'000};
    // A connected device's battery at or below the user's level is announced once.
    static constexpr std::array<int, 5> lowBatteryLevels{5, 10, 15, 20, 30};
    static constexpr int defaultLowBattery = 15;

    explicit Engine(EngineDeps deps, QObject *parent = nullptr);
    ~Engine() override;

    // Published state.
    QStringList issues() const { return m_issues; }
    // What the user chose in each detected problem that has a choice (Rule::choice()), by id.
    QHash<QString, QString> choices() const { return m_choices; }
    QList<LogEntry> log() const { return m_log; }
    bool isFixing() const { return m_isFixing; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    QList<Peer> devices() const { return m_devices; }
    QSet<QString> favorites() const { return m_favorites; }
    std::optional<QString> busyDevice() const;
    bool hotkeyEnabled() const { return m_hotkeyEnabled; }
    Shortcut shortcut() const { return m_shortcut; }
    bool blockBluetoothMic() const { return m_blockBluetoothMic; }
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

    // Devices.
    void refreshDevices();
    QCoro::Task<> toggleConnection(Peer peer);
    void toggleFavorite(const QString &address);
    void setBlockBluetoothMic(bool block);
    // The percentage of the low-battery notice: one of lowBatteryLevels.
    int lowBatteryLevel() const;
    void setLowBatteryLevel(int percent);

    // Headset controls, each the user's own request.
    QCoro::Task<> chooseHeadsetProfile(QString card, QString profile);
    // Makes the device's sink the default output; the streams that follow the default go with it.
    QCoro::Task<> playOn(Peer peer);
    // Disconnects and connects again, then waits for the device's sound device.
    QCoro::Task<> reconnectDevice(Peer peer);
    static constexpr std::chrono::milliseconds soundDeviceWait{10'000};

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
    void logChanged();
    void isFixingChanged();
    void launchAtLoginChanged();
    void devicesChanged();
    void favoritesChanged();
    void busyDeviceChanged();
    void hotkeyEnabledChanged();
    void shortcutChanged();
    void blockBluetoothMicChanged();
    void fixCountChanged();
    void availableUpdateChanged();
    void isUpdatingChanged();
    void updateFailedChanged();

private:
    // Detection and fixing.
    void observeAudio();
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

    // History.
    void record(const QString &text);
    QList<LogEntry> savedLog() const;

    // Devices.
    void enforceMicBlock();
    QCoro::Task<> restoreFavoritesAtLaunch();
    void observeSleep();
    // Whether Bluetooth devices may be connected automatically now: only from the active
    // session, whose devices they are. Logs why not.
    bool mayConnect(const QString &what) const;
    QCoro::Task<> didWake();
    static QCoro::Task<bool> changeConnection(BluetoothSystem &bluetooth, QString address, bool wanted);
    static QCoro::Task<> wakeSoon(QPointer<Engine> self);

    // Bluetooth: the devices follow BlueZ and the sound server; a connection change settles
    // like an audio change, since a headset may connect without any sound device coming.
    void observeBluetooth();
    QList<Peer> currentPeers() const;
    void updateDevices();
    void warnLowBattery();
    // The one place a profile chosen by the user is passed on to the rules.
    void noteProfileChoice(const QString &card, const QString &profile);

    // Services.
    HotkeyRegistration *hotkey();
    IssueNotifier *notifier();
    void startTelemetry();
    void sendEvent(const QString &kind, const std::optional<QString> &name = {}, std::optional<bool> ok = {});
    static QCoro::Task<> runUpdateCheck(QPointer<Engine> self);
    static QCoro::Task<> fixById(QPointer<Engine> self, QString ruleID);
    static QCoro::Task<> fixNowFromHotkey(QPointer<Engine> self);

    // Published setters: each assignment notifies.
    void setIssues(QStringList value);
    void setChoices(QHash<QString, QString> value);
    void setLog(QList<LogEntry> value);
    void setIsFixing(bool value);
    void setLaunchAtLoginState(bool value);
    void setDevices(QList<Peer> value);
    void setFavorites(QSet<QString> value);
    void setHotkeyEnabledState(bool value);
    void setShortcutState(Shortcut value);
    void setBlockBluetoothMicState(bool value);
    void setFixCount(qint64 value);
    void setAvailableUpdate(std::optional<Release> value);
    void setIsUpdating(bool value);
    void setUpdateFailed(bool value);

    EngineDeps m_deps;

    QStringList m_issues;
    QHash<QString, QString> m_choices;
    QList<LogEntry> m_log;
    bool m_isFixing = false;
    bool m_launchAtLogin = false;
    QList<Peer> m_devices;
    QSet<QString> m_favorites;
    bool m_hotkeyEnabled = false;
    Shortcut m_shortcut;
    bool m_blockBluetoothMic = false;
    qint64 m_fixCount = 0;
    std::optional<Release> m_availableUpdate;
    bool m_isUpdating = false;
    bool m_updateFailed = false;

    std::unique_ptr<BusyDevice> m_ownBusyDevice;
    BusyDevice &m_busyDevice;
    std::unique_ptr<Favorites> m_favoritesStore;
    std::unique_ptr<WakeReconnector> m_wake;
    QHash<QString, QDateTime> m_lastAutoAttempt;
    QSet<QString> m_notified; // the rule's id, and why it cannot be fixed when it cannot
    QHash<QString, QString> m_details;   // what was last logged as detected, by id
    QHash<QString, QString> m_decisions; // what was last logged as decided, by id
    QHash<QString, QString> m_whyNotFixable; // by rule id, as last logged
    QString m_micBlockHeld; // the input the block left alone, and why, as last logged
    quint64 m_debounceGeneration = 0;
    QSet<QString> m_connectedSeen;
    QSet<QString> m_batteryWarned; // warned during this discharge
    std::unique_ptr<HotkeyRegistration> m_hotkey;
    std::unique_ptr<IssueNotifier> m_notifier;
    std::unique_ptr<QObject> m_activeTimer;
    // The update check, the installation and the crash-report check: never the shared pool,
    // where they would wait behind Bluetooth work and hold up the program's exit.
    QThreadPool m_serviceWork;
    bool m_shutDown = false;
};

} // namespace calmport
