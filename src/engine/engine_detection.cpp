// Detection and fixing: the audio and connection observation, the settle debounce, evaluation
// and fixes.
#include "engine.h"

#include "core/log.h"
#include "core/clock.h"
#include "core/detach.h"
#include "core/history_log.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_system.h"

#include <utility>

namespace calmport {
void Engine::observeAudio()
{
    connect(&m_deps.audio.server(), &SoundServer::changed, this, &Engine::audioChanged);
}

void Engine::observeConnections()
{
    m_connectedSeen = m_deps.bluetooth.connectedAddresses();
    connect(&m_deps.bluetooth.changes(), &BluetoothChanges::changed, this, [this] {
        const QSet<QString> connected = m_deps.bluetooth.connectedAddresses();
        if (connected == m_connectedSeen)
            return;
        m_connectedSeen = connected;
        // Nothing may change on the sound server's side (a headset that brings no sound), so
        // the connection itself starts the settle.
        detach(settleThenEvaluate(++m_debounceGeneration));
    });
    // Back in front, or gone to the background: what may be judged and fixed changed.
    connect(&m_deps.session, &SessionWatcher::activeChanged, this, [this] { detach(settleThenEvaluate(++m_debounceGeneration)); });
}

void Engine::audioChanged()
{
    // A newer change supersedes a pending settle; one already evaluating runs to its end.
    detach(settleThenEvaluate(++m_debounceGeneration));
}

QCoro::Task<> Engine::settleThenEvaluate(quint64 generation)
{
    const Lifetime::Watch alive = m_lifetime.watch();
    QCoro::Task<> settling = m_deps.clock.sleep(settleDelay);
    co_await settling;
    if (!alive || m_debounceGeneration != generation)
        co_return;
    QCoro::Task<> evaluating = evaluate();
    co_await evaluating;
}

void Engine::refresh()
{
    QStringList detected;
    QHash<QString, QString> details;
    QHash<QString, QString> choices;
    for (const auto &rule : m_deps.rules) {
        if (rule->isManual() || !rule->detect())
            continue;
        detected.append(rule->id());
        details.insert(rule->id(), rule->detail());
        if (const QString chosen = rule->choice(); !chosen.isEmpty())
            choices.insert(rule->id(), chosen);
    }
    for (const QString &id : std::as_const(detected)) {
        if (!m_issues.contains(id))
            sendEvent(QStringLiteral("issue"), id);
    }
    logDetected(detected, details);
    logWhyNotFixable(detected);
    // Before the problems: a view that follows them reads the choices with them.
    if (choices != m_choices)
        setChoices(std::move(choices));
    setIssues(detected);
}

void Engine::logWhyNotFixable(const QStringList &ids)
{
    m_notFixable.hushUnless([&](const QString &id) { return ids.contains(id); });
    for (const QString &id : ids) {
        const auto found = rule(id);
        const QString why = found->whyNotFixable();
        if (why.isEmpty() ? m_notFixable.hush(id) : m_notFixable.isNews(id, why))
            qCInfo(lcEngine).noquote() << found->title() << (why.isEmpty() ? QStringLiteral("can be fixed again") : QStringLiteral("is not offered as fixable: ") + why);
    }
}

void Engine::logDetected(const QStringList &ids, const QHash<QString, QString> &details)
{
    for (const QString &id : ids) {
        const QString detail = details.value(id);
        if (!m_detected.isNews(id, detail))
            continue;
        if (detail.isEmpty())
            qCInfo(lcEngine).noquote() << "detected:" << rule(id)->title();
        else
            qCInfo(lcEngine).noquote() << "detected:" << rule(id)->title() << "-" << detail;
    }
    for (const QString &id : std::as_const(m_issues)) {
        if (ids.contains(id))
            continue;
        qCInfo(lcEngine).noquote() << "no longer detected:" << rule(id)->title();
        m_detected.hush(id);
        m_decided.hush(id);
    }
}

std::optional<QString> Engine::holdsBack(const Rule &rule) const
{
    if (const QString chosen = rule.choice(); !chosen.isEmpty())
        return QStringLiteral("the user's choice (") + chosen + u')';
    if (!rule.fixesAutomatically())
        return QStringLiteral("the rule declines automatic fixing (an earlier fix failed on the same situation)");
    const auto last = m_lastAutoAttempt.constFind(rule.id());
    if (last != m_lastAutoAttempt.constEnd()) {
        // No elapsed time in the text: the decision is logged once, not at every evaluation.
        if (last->msecsTo(m_deps.clock.now()) < std::chrono::milliseconds(autoCooldown).count())
            return QStringLiteral("tried automatically within the last %1 s").arg(autoCooldown.count());
    }
    return std::nullopt;
}

void Engine::logDecision(const Rule &rule, const QString &decision)
{
    if (m_decided.isNews(rule.id(), decision))
        qCInfo(lcEngine).noquote() << rule.title() << "-" << decision;
}

QCoro::Task<> Engine::evaluate()
{
    const Lifetime::Watch alive = m_lifetime.watch();
    refresh();

    m_announced.hushUnless([this](const QString &id) { return m_issues.contains(id); });

    // What automatic fixing does not take on is announced, once per appearance.
    const bool autoFix = m_deps.settings.boolValue(SettingsKeys::autoFix);
    QStringList announcing = m_issues;
    if (autoFix) {
        announcing.clear();
        const QStringList targets = m_issues;
        for (const QString &id : targets) {
            auto rule = this->rule(id);
            if (!rule)
                continue;
            if (!m_deps.settings.boolValue(SettingsKeys::autoFixFor(id), true)) {
                logDecision(*rule, QStringLiteral("not fixed automatically: the user switched that off for this problem"));
                announcing.append(id);
                continue;
            }
            // An earlier fix of this pass may have solved it; one that cannot be fixed now was
            // logged with its reason.
            if (!rule->detect() || !rule->whyNotFixable().isEmpty())
                continue;
            if (const auto reason = holdsBack(*rule)) {
                logDecision(*rule, QStringLiteral("not fixed automatically: ") + *reason);
                continue;
            }
            m_decided.hush(id);
            m_lastAutoAttempt.insert(id, m_deps.clock.now());
            QCoro::Task<> fixing = fix(std::move(rule), QStringLiteral("automatically"));
            co_await fixing;
            if (!alive)
                co_return;
        }
    }

    // A problem that cannot be fixed now is told with its reason and no Fix action, and again
    // with one once it can be.
    for (const QString &id : std::as_const(announcing)) {
        const auto rule = this->rule(id);
        if (!rule)
            continue;
        // The user's own choice is no news to them.
        if (const QString chosen = rule->choice(); !chosen.isEmpty()) {
            logDecision(*rule, QStringLiteral("not announced: the user's choice (") + chosen + u')');
            continue;
        }
        const QString why = rule->whyNotFixable();
        if (!m_announced.isNews(id, why))
            continue;
        qCInfo(lcEngine).noquote() << rule->title()
                                   << (autoFix ? "- announced, automatic fixing is off for this problem" : "- announced, automatic fixing is off");
        if (why.isEmpty())
            m_deps.notifier.post(id, rule->title());
        else
            m_deps.notifier.notice(id, rule->title() + QStringLiteral(": ") + why);
    }
}

QCoro::Task<> Engine::fix(std::shared_ptr<const Rule> rule, QString how)
{
    if (!rule)
        co_return;
    if (m_isFixing) {
        qCInfo(lcEngine).noquote() << rule->title() << "- not fixed: another fix is running";
        co_return;
    }
    const Lifetime::Watch alive = m_lifetime.watch();
    qCInfo(lcEngine).noquote() << "fixing" << how << "-" << rule->title();
    setIsFixing(true);
    std::optional<BluetoothInterlock::Turn> turn;
    if (rule->callsBluetooth()) {
        QCoro::Task<BluetoothInterlock::Turn> waiting = m_deps.interlock.take(rule->title());
        turn.emplace(co_await waiting);
        if (!alive)
            co_return;
    }
    const QSet<QString> before = connectedBefore();
    QCoro::Task<FixOutcome> fixing = rule->fix();
    // Held weakly while it runs: the rule goes with the engine, and its fix then stops.
    const std::weak_ptr<const Rule> held = std::exchange(rule, nullptr);
    FixOutcome outcome = co_await fixing;
    rule = held.lock();
    if (!alive || !rule)
        co_return;
    outcome = outcome.unlessLost(m_deps.bluetooth.namesNotConnected(before));
    qCInfo(lcEngine).noquote() << "fix of" << rule->title() << "ended:" << outcome.message();
    m_deps.history.record(outcome, rule->title());
    if (outcome.isFixed()) {
        setFixCount(m_fixCount + 1);
        m_deps.settings.setInteger(SettingsKeys::fixCount, m_fixCount);
    }
    sendEvent(QStringLiteral("fix"), rule->id(), outcome.isFixed());
    setIsFixing(false);
    refresh();
    Q_EMIT fixEnded(rule->id());
}

QSet<QString> Engine::connectedBefore() const
{
    return m_deps.bluetooth.connectedAddresses() | m_deps.interlock.devicesBefore();
}

QCoro::Task<> Engine::fixNow(QString how)
{
    const Lifetime::Watch alive = m_lifetime.watch();
    refresh();
    // By id: the rules are looked up after each fix, never kept past the engine.
    QStringList targets;
    for (const QString &id : std::as_const(m_issues)) {
        const auto rule = this->rule(id);
        if (!rule)
            continue;
        // Its fix is not offered: run, it would change nothing and say it failed.
        if (const QString why = rule->whyNotFixable(); !why.isEmpty()) {
            qCInfo(lcEngine).noquote() << rule->title() << "- not fixed by Fix now:" << why;
            continue;
        }
        targets.append(id);
    }
    const bool detected = !targets.empty();
    if (!detected && m_deps.fixWhenNothing)
        targets.append(m_deps.fixWhenNothing->id());
    for (const QString &id : std::as_const(targets)) {
        auto rule = this->rule(id);
        // An earlier fix of this press may have solved it.
        if (!rule || (detected && !rule->detect()))
            continue;
        QCoro::Task<> fixing = fix(std::move(rule), how);
        co_await fixing;
        if (!alive)
            co_return;
    }
}

} // namespace calmport
