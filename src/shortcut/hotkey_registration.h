#pragma once

#include "shortcut.h"

#include <functional>
#include <memory>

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

} // namespace calmport
