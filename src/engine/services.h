#pragma once

#include "shortcut/shortcut.h"
#include "updates/release.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The small interfaces through which the engine reaches the program's services. Each
// subsystem implements its own over the real Linux service; tests give doubles.
namespace calmport {

// The Fix now hot key registration. Some services answer later (a desktop portal may ask the
// user): set() and use() then count the combination as registered until the answer comes,
// and the answer, like any later change (a restarted service binding it again, a refusal),
// reaches the `answered` callback given to the factory.
class HotkeyRegistration
{
public:
    virtual ~HotkeyRegistration() = default;
    // Registers or unregisters; true when the combination is registered afterwards, or asked
    // for and not answered yet.
    virtual bool set(bool enabled) = 0;
    // Gives up the old combination, takes the new one; true as for set().
    virtual bool use(const Shortcut &shortcut) = 0;
    // Lets go of presses while a new combination is being recorded, and takes them back.
    virtual void pause(bool paused) = 0;
};
using HotkeyFactory = std::function<std::unique_ptr<HotkeyRegistration>(const Shortcut &, std::function<void()> action,
                                                                        std::function<void(bool registered)> answered)>;

// Posts issue notifications with a Fix action.
class IssueNotifier
{
public:
    virtual ~IssueNotifier() = default;
    virtual void post(const QString &ruleID, const QString &body) = 0;
};
using NotifierFactory = std::function<std::unique_ptr<IssueNotifier>(std::function<void(const QString &ruleID)> onFix)>;

// Start at login.
class LoginItemService
{
public:
    virtual ~LoginItemService() = default;
    virtual bool isEnabled() const = 0;
    virtual void set(bool enabled) = 0; // logs its own failures
};

// Update feed and installation. availableRelease() and install() block: run them off the main thread.
class UpdateService
{
public:
    virtual ~UpdateService() = default;
    virtual std::optional<Release> availableRelease() = 0;
    virtual bool install(const Release &release) = 0; // true on success
    virtual void relaunch() = 0;
    // The program is quitting: ends a check or an installation in progress. True when the
    // installed copy stays as it is; false when an installation is past the point of no
    // return (or done): the caller lets it finish, then relaunches.
    virtual bool cancel() = 0;
};

// Anonymous usage events. send() and sendActiveOncePerDay() return at once;
// reportNewCrashes() blocks and runs off the main thread.
class UsageEvents
{
public:
    virtual ~UsageEvents() = default;
    virtual void send(const QString &kind, const std::optional<QString> &name = {}, std::optional<bool> ok = {}) = 0;
    virtual void sendActiveOncePerDay() = 0;
    virtual void reportNewCrashes() = 0;
};

// Sleep and wake announcements of the system.
class SleepWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void willSleep();
    void didWake();
};

} // namespace calmport
