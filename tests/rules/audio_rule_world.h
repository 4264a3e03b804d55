#pragma once

#include "support/headsets_world.h"

namespace calmport::test {

// A headset rule that reads the sound server and Bluetooth, on doubles of both and a manual clock.
template<typename RuleType>
struct AudioRuleWorld : HeadsetsWorld
{
    RuleType rule{audio, system, headsets};
};

} // namespace calmport::test
