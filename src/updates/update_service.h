#pragma once

#include "release.h"

#include <optional>

namespace calmport {

// Update feed and installation. availableRelease() and install() block: run them off the main thread.
class UpdateService
{
public:
    virtual ~UpdateService() = default;
    virtual std::optional<Release> availableRelease() = 0;
    virtual bool install(const Release &release) = 0; // true on success
    virtual void relaunch() = 0;
    // The program is quitting: ends a check or an installation in progress. True when the
    // installed copy stays as it is; false when an installation is past the point of no
    // return (or done): the caller lets it finish, then relaunches.
    virtual bool cancel() = 0;
};

} // namespace calmport
