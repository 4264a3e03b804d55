// The engine's wiring of services: a notification's Fix, the events worth counting.
#include "engine.h"

namespace calmport {

QCoro::Task<> Engine::fixById(QPointer<Engine> self, QString ruleID)
{
    if (!self)
        co_return;
    if (auto rule = self->rule(ruleID)) {
        QCoro::Task<> fixing = self->fix(std::move(rule), QStringLiteral("from a notification"));
        co_await fixing;
    }
}

void Engine::sendEvent(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok)
{
    m_deps.usage.send(kind, name, ok);
}

} // namespace calmport
