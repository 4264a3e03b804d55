#pragma once

#include "support/manual_clock.h"
#include "support/recording_services.h"
#include "support/test_rule.h"

#include "engine/engine_services.h"
#include "engine/engine.h"
#include "core/settings.h"

#include <QTest>
#include <QThreadPool>

#include <chrono>
#include <functional>

#include <memory>

namespace calmport::test {

// An engine over doubles: mic-codec and stuck-low-quality style detecting rules, then the
// two manual rules, as in the real list.
struct EngineFixture
{
    ManualClock clock;
    Settings settings;
    RecordingUsageEvents usage;
    RecordingNotifier *notifier = nullptr; // owned by the engine once made
    FakeHotkey *hotkey = nullptr;
    FakeLoginItem loginItem;
    std::shared_ptr<TestRule> mic = std::make_shared<TestRule>(QStringLiteral("mic-codec"), QStringLiteral("Bluetooth mic is lowering sound quality"), false, RuleKind::MicCodec);
    std::shared_ptr<TestRule> stuck = std::make_shared<TestRule>(QStringLiteral("stuck-low-quality"), QStringLiteral("Headphones stuck in low quality"), false, RuleKind::StuckLowQuality);
    std::shared_ptr<TestRule> reselect = std::make_shared<TestRule>(QStringLiteral("reselect-output"), QStringLiteral("Fix crackling or missing sound"), true, RuleKind::ReselectOutput);
    std::shared_ptr<TestRule> restart = std::make_shared<TestRule>(QStringLiteral("restart-bluetooth"), QStringLiteral("Restart Bluetooth"), true, RuleKind::RestartBluetooth);
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EngineServices> services; // made after the engine, gone before it

    EngineDeps deps()
    {
        EngineDeps d{settings, clock, {mic, stuck, reselect, restart}};
        d.activity = std::bind_front(&UsageEvents::send, &usage);
        d.makeNotifier = [this](std::function<void(const QString &)> onFix) {
            auto made = std::make_unique<RecordingNotifier>();
            notifier = made.get();
            this->onFix = std::move(onFix);
            return made;
        };
        return d;
    }

    EngineServicesDeps servicesDeps()
    {
        EngineServicesDeps d{settings, clock};
        d.usage = &usage;
        d.loginItem = &loginItem;
        d.makeHotkey = [this](const Shortcut &, std::function<void()> action, std::function<void(bool)> answered) {
            auto made = std::make_unique<FakeHotkey>();
            made->answered = std::move(answered);
            hotkey = made.get();
            hotkeyAction = std::move(action);
            return made;
        };
        return d;
    }

    Engine &start() { return start(deps(), servicesDeps()); }

    // The engine, then the services around it.
    Engine &start(EngineDeps engineDeps, EngineServicesDeps around)
    {
        engine = std::make_unique<Engine>(std::move(engineDeps));
        services = std::make_unique<EngineServices>(*engine, std::move(around));
        return *engine;
    }

    // Lets pending work finish, then destroys the services and the engine. Fixtures that add services call it
    // first in their own destructor, since their members die before this base.
    void stop()
    {
        clock.drain();
        QThreadPool::globalInstance()->waitForDone(); // pooled work holds the services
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
