#pragma once

#include "support/headsets_world.h"
#include "support/recording_services.h"

#include "bluetooth/busy_device.h"

#include <type_traits>

namespace calmport::test {

// A headset rule that reads the sound server and Bluetooth, on doubles of both and a manual
// clock, in a login session in front (`session`), with a device the user may be connecting
// (`busy`) for the rule that leaves it alone.
template<typename RuleType>
struct AudioRuleWorld : HeadsetsWorld
{
    FakeSession session;
    BusyDevice busy;
    RuleType rule = made();

    RuleType made()
    {
        if constexpr (std::is_constructible_v<RuleType, AudioSystem &, BluetoothSystem &, Headsets &, const SessionWatcher &, const BusyDevice &, Clock &>)
            return RuleType(audio, system, headsets, session, busy, clock);
        else
            return RuleType(audio, system, headsets, session, clock);
    }
};

} // namespace calmport::test
