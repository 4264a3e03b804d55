// The engine's wiring of services: hot key, login item, notifications, usage events, updates.
#include "engine.h"

#include "core/clock.h"
#include "core/detach.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace calmport {

HotkeyRegistration *Engine::hotkey()
{
    if (!m_hotkey && m_deps.makeHotkey) {
        QPointer<Engine> self(this);
        m_hotkey = m_deps.makeHotkey(m_shortcut, [self] { detach(fixNowFromHotkey(self)); }, [self](bool registered) {
            // The service's late answer is what the switch shows, as an immediate one is.
            if (self)
                self->setHotkeyEnabledState(registered);
        });
    }
    return m_hotkey.get();
}

QCoro::Task<> Engine::fixNowFromHotkey(QPointer<Engine> self)
{
    if (self) {
        QCoro::Task<> fixing = self->fixNow();
        co_await fixing;
    }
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

void Engine::setHotkeyEnabled(bool enabled)
{
    m_deps.settings.setBool(SettingsKeys::hotkey, enabled);
    auto *registration = hotkey();
    setHotkeyEnabledState(registration && registration->set(enabled));
}

void Engine::setShortcut(const Shortcut &shortcut)
{
    shortcut.save(m_deps.settings);
    setShortcutState(shortcut);
    m_deps.settings.setBool(SettingsKeys::hotkey, true);
    auto *registration = hotkey();
    setHotkeyEnabledState(registration && registration->use(shortcut));
}

void Engine::pauseHotkey(bool paused)
{
    auto *registration = hotkey();
    if (!registration)
        return;
    registration->pause(paused);
    if (!paused)
        setHotkeyEnabledState(registration->set(m_deps.settings.boolValue(SettingsKeys::hotkey)));
}

void Engine::setLaunchAtLogin(bool enabled)
{
    if (!m_deps.loginItem)
        return;
    m_deps.loginItem->set(enabled);
    setLaunchAtLoginState(m_deps.loginItem->isEnabled());
}

void Engine::sendEvent(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok)
{
    if (m_deps.usage)
        m_deps.usage->send(kind, name, ok);
}

void Engine::startTelemetry()
{
    sendEvent(QStringLiteral("launch"));
    if (m_deps.usage) {
        m_deps.usage->sendActiveOncePerDay();
        UsageEvents *usage = m_deps.usage;
        // Lowest priority: the crash check must never compete with the UI.
        m_serviceWork.start([usage] { usage->reportNewCrashes(); }, -1);
    }
    checkForUpdate();
    QPointer<Engine> self(this);
    m_activeTimer = m_deps.clock.repeat(activeCheckInterval, [self] {
        if (!self)
            return;
        if (self->m_deps.usage)
            self->m_deps.usage->sendActiveOncePerDay();
        self->checkForUpdate();
    });
}

void Engine::checkForUpdate()
{
    if (!m_shutDown)
        detach(runUpdateCheck(QPointer<Engine>(this)));
}

QCoro::Task<> Engine::runUpdateCheck(QPointer<Engine> self)
{
    if (!self || !self->m_deps.updater)
        co_return;
    UpdateService *updater = self->m_deps.updater;
    QFuture<std::optional<Release>> check = QtConcurrent::run(&self->m_serviceWork, [updater] { return updater->availableRelease(); });
    const std::optional<Release> release = co_await check;
    if (self)
        self->setAvailableUpdate(release);
}

QCoro::Task<> Engine::installUpdate()
{
    if (!m_availableUpdate || m_isUpdating || !m_deps.updater || m_shutDown)
        co_return;
    QPointer<Engine> self(this);
    const Release release = *m_availableUpdate;
    setIsUpdating(true);
    UpdateService *updater = m_deps.updater;
    QFuture<bool> installation = QtConcurrent::run(&m_serviceWork, [updater, release] { return updater->install(release); });
    const bool ok = co_await installation;
    if (!self)
        co_return;
    sendEvent(QStringLiteral("update"), release.version, ok);
    if (ok) {
        record(QStringLiteral("Updated to ") + release.version);
        QCoro::Task<> pause = m_deps.clock.sleep(std::chrono::milliseconds(500));
        co_await pause;
        if (self && !m_shutDown)
            m_deps.updater->relaunch();
        co_return;
    }
    setIsUpdating(false);
    setUpdateFailed(true);
    record(QStringLiteral("Update to ") + release.version + QStringLiteral(" failed"));
}

void Engine::shutDown()
{
    if (std::exchange(m_shutDown, true))
        return;
    m_activeTimer.reset();
    if (m_hotkey)
        m_hotkey->set(false);
    if (m_deps.updater && !m_deps.updater->cancel()) {
        // The new copy is already in place: let the installation end and start it.
        m_serviceWork.waitForDone();
        m_deps.updater->relaunch();
    }
    m_serviceWork.waitForDone();
}

} // namespace calmport
