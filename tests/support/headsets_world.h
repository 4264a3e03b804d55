#pragma once

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/manual_clock.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/headsets.h"
#include "core/settings.h"

namespace calmport::test {

// The sound server and Bluetooth as doubles on a manual clock, and the headsets over them.
struct HeadsetsWorld
{
    FakeSoundServer server;
    AudioSystem audio{server};
    ManualClock clock;
    FakeBluetooth bluetooth{clock};
    BluetoothSystem system{bluetooth, clock};
    Settings settings;
    Headsets headsets{audio, system, clock, settings};
};

} // namespace calmport::test
