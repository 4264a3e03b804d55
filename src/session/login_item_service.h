#pragma once

namespace calmport {

// Start at login.
class LoginItemService
{
public:
    virtual ~LoginItemService() = default;
    virtual bool isEnabled() const = 0;
    virtual void set(bool enabled) = 0; // logs its own failures
};

} // namespace calmport
