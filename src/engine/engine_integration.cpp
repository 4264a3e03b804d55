// The engine's wiring of services: notifications, the events worth counting.
#include "engine.h"

#include "core/detach.h"

namespace calmport {

IssueNotifier *Engine::notifier()
{
    if (!m_notifier && m_deps.makeNotifier) {
        QPointer<Engine> self(this);
        m_notifier = m_deps.makeNotifier([self](const QString &ruleID) { detach(fixById(self, ruleID)); });
    }
    return m_notifier.get();
}

QCoro::Task<> Engine::fixById(QPointer<Engine> self, QString ruleID)
{
    if (!self)
        co_return;
    if (const auto rule = self->rule(ruleID)) {
        QCoro::Task<> fixing = self->fix(rule);
        co_await fixing;
    }
}

void Engine::sendEvent(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok)
{
    if (m_deps.activity)
        m_deps.activity(kind, name, ok);
}

} // namespace calmport
