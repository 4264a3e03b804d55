/*
 * Stands in for the engine's services in tests, behind the interfaces the engine calls. The
 * recording doubles append requests to public lists or raise counters, which the test reads
 * afterwards. The hotkey and login item fakes keep a small state instead: the test sets accept or
 * refuse first, and later calls change the state under those switches. Nothing here clears a
 * record between steps of a test.
 */
#pragma once

#include "notifications/issue_notifier.h"
#include "session/login_item_service.h"
#include "session/session_watcher.h"
#include "session/sleep_watcher.h"
#include "shortcut/hotkey_registration.h"
#include "telemetry/usage_events.h"
#include "updates/update_service.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace calmport::test {

// Doubles of the engine's services that record what they were asked.
struct UsageEvent
{
    QString kind;
    // An event without a name differs from one with an empty name: the defaulted comparison tells
    // nullopt from an empty QString.
    std::optional<QString> name;
    std::optional<bool> ok;
    friend bool operator==(const UsageEvent &, const UsageEvent &) = default;
};

class RecordingUsageEvents final : public UsageEvents
{
public:
    void send(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok) override { events.append({kind, name, ok}); }
    void sendActiveOncePerDay() override { ++activeCalls; }
    void reportNewCrashes() override { ++crashChecks; }

    QList<UsageEvent> ofKind(const QString &kind) const
    {
        QList<UsageEvent> result;
        for (const auto &event : events) {
            if (event.kind == kind)
                result.append(event);
        }
        return result;
    }

    QList<UsageEvent> events;
    int activeCalls = 0;
    // Atomic, so one thread can raise it while another reads it; the fields above are plain.
    std::atomic<int> crashChecks = 0;
};

class RecordingNotifier final : public IssueNotifier
{
public:
    void post(const QString &ruleID, const QString &body) override { posts.append({ruleID, body}); }
    void notice(const QString &key, const QString &body) override { notices.append({key, body}); }
    QList<QPair<QString, QString>> posts;
    QList<QPair<QString, QString>> notices;
};

// Registers at once unless told to refuse; a late answer is given through `answered`.
class FakeHotkey final : public HotkeyRegistration
{
public:
    bool set(bool enabled) override
    {
        setCalls.append(enabled);
        take(enabled);
        return registered;
    }
    bool use(const Shortcut &shortcut) override
    {
        used.append(shortcut);
        take(true);
        // False while paused too, even when the shortcut was accepted and is held.
        return registered;
    }
    void pause(bool value) override
    {
        paused = value;
        // held stays as it was, so a pause is undone without registering again: held true gives
        // registered false on pause(true) and true on pause(false).
        registered = held && !paused;
    }
    bool accept = true;
    bool held = false;
    bool paused = false;
    bool registered = false; // held and not paused
    QList<bool> setCalls;
    QList<Shortcut> used;
    std::function<void(bool)> answered;

private:
    void take(bool enabled)
    {
        // accept counts only at this moment. A refusal also drops an earlier hold: held true,
        // accept false and set(true) end with held false.
        held = enabled && accept;
        registered = held && !paused;
    }
};

class FakeLoginItem final : public LoginItemService
{
public:
    bool isEnabled() const override { return enabled; }
    void set(bool value) override
    {
        // A refusal is silent, so the caller learns of it only by reading isEnabled() again.
        if (!refuse)
            enabled = value;
    }
    bool enabled = false;
    bool refuse = false;
};

// An update feed with nothing new; nothing to cancel.
class QuietUpdater final : public UpdateService
{
public:
    std::optional<Release> availableRelease() override { return std::nullopt; }
    bool install(const Release &) override { return false; }
    void relaunch() override {}
    bool cancel() override { return true; }
};

// A login session the test puts in front or in the background.
class FakeSession final : public SessionWatcher
{
public:
    bool isActive() const override { return active; }
    void setActive(bool value)
    {
        // Set before the signal, so a slot that asks isActive() gets the new value. The signal
        // also goes out when the value is unchanged.
        active = value;
        Q_EMIT activeChanged();
    }
    bool active = true;
};

} // namespace calmport::test
