#pragma once

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/recording_services.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_system.h"

namespace calmport::test {

// The services an engine is made over, as doubles that stay quiet unless a test drives them:
// no sound devices, no paired devices, this session in front.
struct EngineDoubles
{
    explicit EngineDoubles(Clock &clock) : stack(clock), bluetooth(stack, clock) {}

    FakeSoundServer server;
    AudioSystem audio{server};
    FakeBluetooth stack;
    BluetoothSystem bluetooth;
    BluetoothInterlock interlock;
    FakeSession session;
};

} // namespace calmport::test
