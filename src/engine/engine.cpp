/*
 * Sets up the engine from its dependencies, starts its first detection, finds rules by id and
 * defines the notifying setters for its published state.
 */
#include "engine.h"

#include "core/published.h"
#include "core/settings.h"
#include "core/settings_keys.h"

namespace calmport {

Engine::Engine(EngineDeps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Published state, in declaration order.
    m_fixCount = m_deps.settings.integer(SettingsKeys::fixCount);

    // Observers are connected before the first detection.
    observeAudio();
    observeConnections();
    refresh();
}

Engine::~Engine() = default;

// Returns the first rule with this id, or null, which callers must check.
std::shared_ptr<const Rule> Engine::rule(const QString &id) const
{
    for (const auto &rule : m_deps.rules) {
        if (rule->id() == id)
            return rule;
    }
    return nullptr;
}

CALMPORT_PUBLISH(Engine, setIssues, m_issues, issuesChanged, QStringList)
using Choices = QHash<QString, QString>; // one macro argument
// The alias hides the comma in the type, which the preprocessor would take as an argument
// separator.
CALMPORT_PUBLISH(Engine, setChoices, m_choices, choicesChanged, Choices)
CALMPORT_PUBLISH(Engine, setIsFixing, m_isFixing, isFixingChanged, bool)
CALMPORT_PUBLISH(Engine, setFixCount, m_fixCount, fixCountChanged, qint64)

} // namespace calmport
