#pragma once

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/manual_clock.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"

namespace calmport::test {

// A rule that reads the sound server and Bluetooth, on doubles of both and a manual clock.
template<typename RuleType>
struct AudioRuleWorld
{
    FakeSoundServer server;
    AudioSystem audio{server};
    ManualClock clock;
    FakeBluetooth bluetooth{clock};
    BluetoothSystem system{bluetooth, clock};
    RuleType rule{audio, system};
};

} // namespace calmport::test
