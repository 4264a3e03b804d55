#pragma once

#include "support/engine_doubles.h"
#include "support/manual_clock.h"
#include "support/recording_services.h"
#include "support/test_rule.h"

#include "core/detach.h"
#include "core/history_log.h"
#include "engine/engine_services.h"
#include "core/settings.h"
#include "devices/device_manager.h"
#include "engine/engine.h"
#include "notifications/shared_notifier.h"

#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <functional>

#include <memory>

namespace calmport::test {

// The services a test brings of its own to the engine fixture; its quiet doubles for the others.
struct EngineUses
{
    AudioSystem *audio = nullptr;
    BluetoothSystem *bluetooth = nullptr;
    BluetoothInterlock *interlock = nullptr;
    SessionWatcher *session = nullptr;
};

// The services a test brings of its own to the fixture's device manager; the quiet doubles for
// the others.
struct DeviceUses
{
    AudioSystem *audio = nullptr;
    BluetoothSystem *bluetooth = nullptr;
    Headsets *headsets = nullptr;
    SleepWatcher *sleep = nullptr;
    SessionWatcher *session = nullptr;
    BusyDevice *busyDevice = nullptr;
};

// An engine over doubles: mic-codec and stuck-low-quality style detecting rules, then the
// two manual rules, as in the real list; and the device manager made over it where a test
// asks for one. Both write one history and post through one notifier, as in the program.
struct EngineFixture
{
    ManualClock clock;
    EngineDoubles doubles{clock};
    Settings settings;
    RecordingUsageEvents usage;
    RecordingNotifier *notifier = nullptr; // owned by `notifications` once made
    FakeHotkey *hotkey = nullptr;
    FakeLoginItem loginItem;
    QuietUpdater quietUpdater;
    std::shared_ptr<TestRule> mic = std::make_shared<TestRule>(QStringLiteral("mic-codec"), QStringLiteral("Bluetooth mic is lowering sound quality"), false);
    std::shared_ptr<TestRule> stuck = std::make_shared<TestRule>(QStringLiteral("stuck-low-quality"), QStringLiteral("Headphones stuck in low quality"), false);
    std::shared_ptr<TestRule> reselect = std::make_shared<TestRule>(QStringLiteral("reselect-output"), QStringLiteral("Fix crackling or missing sound"), true);
    // Restarting Bluetooth asks BlueZ for its connections, as the real rule does.
    std::shared_ptr<TestRule> restart = [] {
        auto made = std::make_shared<TestRule>(QStringLiteral("restart-bluetooth"), QStringLiteral("Restart Bluetooth"), true);
        made->state().callsBluetooth = true;
        return made;
    }();
    // Made with the first deps, once the test has stored what the history starts from.
    std::unique_ptr<HistoryLog> history;
    std::unique_ptr<SharedNotifier> notifications;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EngineServices> services; // made after the engine, gone before it
    std::unique_ptr<DeviceManager> devices;

    void makeShared()
    {
        if (!history)
            history = std::make_unique<HistoryLog>(settings, clock);
        if (notifications)
            return;
        const NotifierFactory make = [this](std::function<void(const QString &)> onFix) {
            auto made = std::make_unique<RecordingNotifier>();
            notifier = made.get();
            this->onFix = std::move(onFix);
            return made;
        };
        notifications = std::make_unique<SharedNotifier>(make, [this](const QString &ruleID) { detach(Engine::fixById(engine.get(), ruleID)); });
    }

    EngineDeps deps(EngineUses uses = {})
    {
        makeShared();
        return EngineDeps{.settings = settings,
                          .clock = clock,
                          .audio = uses.audio ? *uses.audio : doubles.audio,
                          .bluetooth = uses.bluetooth ? *uses.bluetooth : doubles.bluetooth,
                          .interlock = uses.interlock ? *uses.interlock : doubles.interlock,
                          .session = uses.session ? *uses.session : doubles.session,
                          .history = *history,
                          .notifier = *notifications,
                          .usage = usage,
                          .rules = {mic, stuck, reselect, restart},
                          .fixWhenNothing = reselect};
    }

    // `updater`: the test's own update feed; none: one with nothing new.
    EngineServicesDeps servicesDeps(UpdateService *updater = nullptr)
    {
        makeShared();
        const HotkeyFactory makeHotkey = [this](const Shortcut &, std::function<void()> action, std::function<void(bool)> answered) {
            auto made = std::make_unique<FakeHotkey>();
            made->answered = std::move(answered);
            hotkey = made.get();
            hotkeyAction = std::move(action);
            return made;
        };
        return EngineServicesDeps{settings, clock, makeHotkey, loginItem, updater ? *updater : quietUpdater, usage, *history};
    }

    Engine &start() { return start(deps(), servicesDeps()); }

    // The engine, then the services around it.
    Engine &start(EngineDeps engineDeps, EngineServicesDeps around)
    {
        engine = std::make_unique<Engine>(std::move(engineDeps));
        services = std::make_unique<EngineServices>(*engine, std::move(around));
        return *engine;
    }

    // What the device manager over the started engine is made from.
    DeviceManagerDeps deviceDeps(DeviceUses uses = {})
    {
        makeShared();
        // The microphone block runs the engine's microphone rule, as in the program.
        const auto &rules = engine->rules();
        const auto micRule = std::ranges::find(rules, QStringLiteral("mic-codec"), &Rule::id);
        return DeviceManagerDeps{.settings = settings,
                                 .clock = clock,
                                 .engine = *engine,
                                 .history = *history,
                                 .audio = uses.audio ? *uses.audio : doubles.audio,
                                 .bluetooth = uses.bluetooth ? *uses.bluetooth : doubles.bluetooth,
                                 .headsets = uses.headsets ? *uses.headsets : doubles.headsets,
                                 .sleep = uses.sleep ? *uses.sleep : doubles.sleep,
                                 .session = uses.session ? *uses.session : doubles.session,
                                 .busyDevice = uses.busyDevice ? *uses.busyDevice : doubles.busy,
                                 .notifier = *notifications,
                                 .usage = usage,
                                 .microphoneFix = micRule != rules.end() ? *micRule : mic};
    }

    DeviceManager &startDevices(DeviceManagerDeps d)
    {
        devices = std::make_unique<DeviceManager>(std::move(d));
        return *devices;
    }

    // Lets pending work finish, then destroys the device manager, the services and the
    // engine. Fixtures that add services call it first in their own destructor, since their
    // members die before this base.
    void stop()
    {
        clock.drain();
        QThreadPool::globalInstance()->waitForDone(); // pooled work holds the services
        devices.reset();
        services.reset();
        engine.reset();
    }

    ~EngineFixture() { stop(); }

    // Runs the event loop, moving the clock on by `step` each round, until `done` holds: for
    // work that pauses on the clock between answers from elsewhere.
    bool passTimeUntil(const std::function<bool()> &done, std::chrono::milliseconds step = std::chrono::milliseconds(500), int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                if (!done())
                    clock.advance(step);
                return done();
            },
            timeoutMs);
    }

    std::function<void(const QString &)> onFix;
    std::function<void()> hotkeyAction;
};

} // namespace calmport::test
