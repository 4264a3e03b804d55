#pragma once

#include <memory>

namespace calmport {

class Settings;

// The long-lived real services of the running program (the tests build their own).
class AppServices
{
public:
    static AppServices &instance();
    ~AppServices();

    std::unique_ptr<Settings> settings;

private:
    AppServices();
};

} // namespace calmport
