// The composition root: the real services behind the process's one engine.
#include "app_services.h"

#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/settings.h"

#include <QCoreApplication>

namespace calmport {

AppServices &AppServices::instance()
{
    static AppServices services;
    return services;
}

AppServices::AppServices()
    : settings(std::make_unique<Settings>(Settings::defaultPath()))
{
}

AppServices::~AppServices() = default;

Engine &Engine::shared()
{
    static Engine *engine = [] {
        AppServices &services = AppServices::instance();
        EngineDeps deps{*services.settings, Clock::system(), {}};
        return new Engine(std::move(deps), QCoreApplication::instance());
    }();
    return *engine;
}

} // namespace calmport
