#pragma once

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/recording_services.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/busy_device.h"
#include "bluetooth/headsets.h"
#include "core/settings.h"
#include "session/sleep_watcher.h"

namespace calmport::test {

// The services an engine and its device manager are made over, as doubles that stay quiet
// unless a test drives them: no sound devices, no paired devices, this session in front, no
// sleep, no device being connected.
struct EngineDoubles
{
    explicit EngineDoubles(Clock &clock) : stack(clock), bluetooth(stack, clock), headsets(audio, bluetooth, clock, settings) {}

    FakeSoundServer server;
    AudioSystem audio{server};
    FakeBluetooth stack;
    BluetoothSystem bluetooth;
    Settings settings; // the headsets' own
    Headsets headsets;
    BluetoothInterlock interlock;
    FakeSession session;
    SleepWatcher sleep;
    BusyDevice busy;
};

} // namespace calmport::test
