#pragma once

#include <QString>

#include <optional>

namespace calmport {

// Anonymous usage events. send() and sendActiveOncePerDay() return at once;
// reportNewCrashes() blocks and runs off the main thread.
class UsageEvents
{
public:
    virtual ~UsageEvents() = default;
    virtual void send(const QString &kind, const std::optional<QString> &name = {}, std::optional<bool> ok = {}) = 0;
    virtual void sendActiveOncePerDay() = 0;
    virtual void reportNewCrashes() = 0;
};

} // namespace calmport
