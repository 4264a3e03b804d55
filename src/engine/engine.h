#pragma once

#include "rule.h"

#include "bluetooth/peer.h"
#include "core/history.h"
#include "notifications/issue_notifier.h"
#include "session/session_watcher.h"
#include "session/sleep_watcher.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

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
    NotifierFactory makeNotifier = {};
    // Told of each event worth counting (kind, name, yes/no): a problem detected, a fix run,
    // a connection asked for.
    std::function<void(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok)> activity = {};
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
    Q_PROPERTY(QList<calmport::Peer> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QSet<QString> favorites READ favorites NOTIFY favoritesChanged)
    Q_PROPERTY(std::optional<QString> busyDevice READ busyDevice NOTIFY busyDeviceChanged)
    Q_PROPERTY(bool blockBluetoothMic READ blockBluetoothMic NOTIFY blockBluetoothMicChanged)
    Q_PROPERTY(qint64 fixCount READ fixCount NOTIFY fixCountChanged)

public:
    static constexpr std::chrono::nanoseconds settleDelay{5'000'000'000};
    static constexpr std::chrono::nanoseconds wakeDelay{10'000'000'000};
    static constexpr double autoCooldown = 60.0;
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
    QList<Peer> devices() const { return m_devices; }
    QSet<QString> favorites() const { return m_favorites; }
    std::optional<QString> busyDevice() const;
    bool blockBluetoothMic() const { return m_blockBluetoothMic; }
    qint64 fixCount() const { return m_fixCount; }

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

    // History: adds a line, newest first.
    void record(const QString &text);

Q_SIGNALS:
    void issuesChanged();
    void choicesChanged();
    void logChanged();
    void isFixingChanged();
    void devicesChanged();
    void favoritesChanged();
    void busyDeviceChanged();
    void blockBluetoothMicChanged();
    void fixCountChanged();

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
    IssueNotifier *notifier();
    void sendEvent(const QString &kind, const std::optional<QString> &name = {}, std::optional<bool> ok = {});
    static QCoro::Task<> fixById(QPointer<Engine> self, QString ruleID);

    // Published setters: each assignment notifies.
    void setIssues(QStringList value);
    void setChoices(QHash<QString, QString> value);
    void setLog(QList<LogEntry> value);
    void setIsFixing(bool value);
    void setDevices(QList<Peer> value);
    void setFavorites(QSet<QString> value);
    void setBlockBluetoothMicState(bool value);
    void setFixCount(qint64 value);

    EngineDeps m_deps;

    QStringList m_issues;
    QHash<QString, QString> m_choices;
    QList<LogEntry> m_log;
    bool m_isFixing = false;
    QList<Peer> m_devices;
    QSet<QString> m_favorites;
    bool m_blockBluetoothMic = false;
    qint64 m_fixCount = 0;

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
    std::unique_ptr<IssueNotifier> m_notifier;
};

} // namespace calmport
