#include "engine.h"

#include "core/history_log.h"
#include "core/settings.h"
#include "core/settings_keys.h"

namespace calmport {

Engine::Engine(EngineDeps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    Settings &settings = m_deps.settings;

    // Published state, in declaration order.
    m_launchAtLogin = m_deps.loginItem && m_deps.loginItem->isEnabled();
    m_shortcut = Shortcut::saved(settings);
    m_fixCount = settings.integer(SettingsKeys::fixCount);

    observeAudio();
    observeConnections();
    refresh();

    // The stored switch is what the user wants; anything but a stored boolean means on.
    const bool wantHotkey = settings.boolValue(SettingsKeys::hotkey, true);
    settings.setBool(SettingsKeys::hotkey, wantHotkey);
    if (auto *registration = hotkey())
        setHotkeyEnabledState(registration->set(wantHotkey));

    startTelemetry();
}

Engine::~Engine()
{
    shutDown();
}

std::shared_ptr<const Rule> Engine::rule(const QString &id) const
{
    for (const auto &rule : m_deps.rules) {
        if (rule->id() == id)
            return rule;
    }
    return nullptr;
}

void Engine::record(const QString &text)
{
    if (m_deps.history)
        m_deps.history->record(text);
}

#define CALMPORT_PUBLISH(setter, member, signal, Type) \
    void Engine::setter(Type value)                     \
    {                                                   \
        member = std::move(value);                      \
        Q_EMIT signal();                                \
    }

CALMPORT_PUBLISH(setIssues, m_issues, issuesChanged, QStringList)
using Choices = QHash<QString, QString>; // one macro argument
CALMPORT_PUBLISH(setChoices, m_choices, choicesChanged, Choices)
CALMPORT_PUBLISH(setIsFixing, m_isFixing, isFixingChanged, bool)
CALMPORT_PUBLISH(setLaunchAtLoginState, m_launchAtLogin, launchAtLoginChanged, bool)
CALMPORT_PUBLISH(setHotkeyEnabledState, m_hotkeyEnabled, hotkeyEnabledChanged, bool)
CALMPORT_PUBLISH(setShortcutState, m_shortcut, shortcutChanged, Shortcut)
CALMPORT_PUBLISH(setFixCount, m_fixCount, fixCountChanged, qint64)
CALMPORT_PUBLISH(setAvailableUpdate, m_availableUpdate, availableUpdateChanged, std::optional<Release>)
CALMPORT_PUBLISH(setIsUpdating, m_isUpdating, isUpdatingChanged, bool)
CALMPORT_PUBLISH(setUpdateFailed, m_updateFailed, updateFailedChanged, bool)

#undef CALMPORT_PUBLISH

} // namespace calmport
