#pragma once

#include "engine/engine_fixture.h"

#include "audio/audio_system.h"
#include "audio/pulse_sound_server.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/bluez_backend.h"
#include "bluetooth/headsets.h"

#include <QTest>

#include <optional>

namespace calmport::test {

// An engine and a device manager on the sandbox's real sound server and (simulated) BlueZ. The
// settle delay runs on the manual clock; what the rules and Bluetooth wait for runs on the
// real one.
struct StackEngine : EngineFixture
{
    PulseSoundServer server;
    AudioSystem audio{server};
    BluezBackend bluez;
    BluetoothSystem bluetooth{bluez, Clock::system()};
    // Reads the modes the device manager stores, as in the program; made again for a new run.
    std::optional<Headsets> headsets{std::in_place, audio, bluetooth, Clock::system(), settings};
    SessionWatcher *session = nullptr; // set before startOnStack; none: a session in front

    BluetoothInterlock interlock; // the engine's and the device manager's, as in the program

    ~StackEngine() { stop(); }

    // The login session the rules, the engine and the device manager follow.
    SessionWatcher &followedSession() { return session ? *session : doubles.session; }

    Engine &startOnStack(RuleList rules)
    {
        auto d = deps({.audio = &audio, .bluetooth = &bluetooth, .interlock = &interlock, .session = session});
        // Fix now with nothing detected re-selects the output, as in the program, where the list has it.
        const auto reselect = std::ranges::find(rules, QStringLiteral("reselect-output"), &Rule::id);
        d.fixWhenNothing = reselect != rules.end() ? *reselect : nullptr;
        d.rules = std::move(rules);
        start(std::move(d), servicesDeps());
        startDevices(deviceDeps({.audio = &audio, .bluetooth = &bluetooth, .headsets = &*headsets, .session = session}));
        return *engine;
    }

    // Moves the settle delay on until the engine reports `id` (or no longer does).
    bool settlesOn(const QString &id, bool present)
    {
        return QTest::qWaitFor(
            [&] {
                clock.advance(Engine::settleDelay);
                return engine->issues().contains(id) == present;
            },
            30000);
    }
};

} // namespace calmport::test
