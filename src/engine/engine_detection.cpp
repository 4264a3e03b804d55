// Detection and fixing: the audio observation, the settle debounce, evaluation and fixes.
#include "engine.h"

#include "core/log.h"
#include "core/clock.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include "audio/audio_system.h"

namespace calmport {
void Engine::observeAudio()
{
    if (m_deps.audio)
        connect(&m_deps.audio->server(), &SoundServer::changed, this, &Engine::audioChanged);
}

void Engine::audioChanged()
{
    enforceMicBlock();
    // A newer change supersedes a pending settle; one already evaluating runs to its end.
    settleThenEvaluate(QPointer<Engine>(this), ++m_debounceGeneration);
}

QCoro::Task<> Engine::settleThenEvaluate(QPointer<Engine> self, quint64 generation)
{
    if (!self)
        co_return;
    QCoro::Task<> settling = self->m_deps.clock.sleep(settleDelay);
    co_await settling;
    if (!self || self->m_debounceGeneration != generation)
        co_return;
    QCoro::Task<> evaluating = self->evaluate();
    co_await evaluating;
}

void Engine::refresh()
{
    QStringList detected;
    for (const auto &rule : m_deps.rules) {
        if (!rule->isManual() && rule->detect())
            detected.append(rule->id());
    }
    for (const QString &id : std::as_const(detected)) {
        if (!m_issues.contains(id))
            sendEvent(QStringLiteral("issue"), id);
    }
    if (detected != m_issues)
        logDetected(detected);
    setIssues(detected);
}

void Engine::logDetected(const QStringList &ids) const
{
    QStringList titles;
    for (const QString &id : ids)
        titles.append(rule(id)->title());
    if (titles.isEmpty())
        qCInfo(lcEngine) << "no problem detected";
    else
        qCInfo(lcEngine).noquote() << "detected:" << titles.join(QStringLiteral("; "));
}

QCoro::Task<> Engine::evaluate()
{
    QPointer<Engine> self(this);
    refresh();

    for (auto it = m_notified.begin(); it != m_notified.end();) {
        if (m_issues.contains(*it))
            ++it;
        else
            it = m_notified.erase(it);
    }

    // What automatic fixing does not take on is announced, once per appearance.
    QStringList announced = m_issues;
    if (m_deps.settings.boolValue(SettingsKeys::autoFix)) {
        announced.clear();
        const QStringList targets = m_issues;
        for (const QString &id : targets) {
            const auto rule = self->rule(id);
            if (!rule)
                continue;
            if (!self->m_deps.settings.boolValue(SettingsKeys::autoFixFor(id), true)) {
                if (!self->m_notified.contains(id))
                    qCInfo(lcEngine).noquote() << rule->title() << "- not fixed automatically: the user switched that off for this problem";
                announced.append(id);
                continue;
            }
            // An earlier fix of this pass may have solved it, or the rule leaves it alone.
            if (!rule->detect() || !rule->fixesAutomatically())
                continue;
            const QDateTime now = self->m_deps.clock.now();
            const auto last = self->m_lastAutoAttempt.constFind(id);
            if (last != self->m_lastAutoAttempt.constEnd() && last->msecsTo(now) < qint64(autoCooldown * 1000))
                continue;
            self->m_lastAutoAttempt.insert(id, now);
            QCoro::Task<> fixing = self->fix(rule);
            co_await fixing;
            if (!self)
                co_return;
        }
    }

    for (const QString &id : std::as_const(announced)) {
        if (self->m_notified.contains(id))
            continue;
        self->m_notified.insert(id);
        if (const auto rule = self->rule(id)) {
            if (auto *poster = self->notifier())
                poster->post(id, rule->title());
        }
    }
}

QCoro::Task<> Engine::fix(std::shared_ptr<const Rule> rule)
{
    if (!rule || m_isFixing)
        co_return;
    QPointer<Engine> self(this);
    setIsFixing(true);
    QCoro::Task<FixOutcome> fixing = rule->fix();
    const FixOutcome outcome = co_await fixing;
    if (!self)
        co_return;
    record(rule->title() + QStringLiteral(": ") + outcome.message());
    if (outcome.isFixed()) {
        setFixCount(m_fixCount + 1);
        m_deps.settings.setInteger(SettingsKeys::fixCount, m_fixCount);
    }
    sendEvent(QStringLiteral("fix"), rule->id(), outcome.isFixed());
    setIsFixing(false);
    refresh();
    if (rule->kind() == RuleKind::RestartBluetooth)
        refreshDevices();
}

QCoro::Task<> Engine::fixNow()
{
    QPointer<Engine> self(this);
    refresh();
    std::vector<std::shared_ptr<const Rule>> targets;
    for (const QString &id : std::as_const(m_issues)) {
        if (auto rule = this->rule(id))
            targets.push_back(std::move(rule));
    }
    if (targets.empty()) {
        for (const auto &rule : m_deps.rules) {
            if (rule->kind() == RuleKind::ReselectOutput)
                targets.push_back(rule);
        }
    }
    const bool detected = !m_issues.isEmpty();
    for (const auto &rule : targets) {
        // An earlier fix of this press may have solved it.
        if (detected && !rule->detect())
            continue;
        QCoro::Task<> fixing = fix(rule);
        co_await fixing;
        if (!self)
            co_return;
    }
}

} // namespace calmport
