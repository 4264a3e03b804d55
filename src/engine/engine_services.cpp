/*
 * Ties the update checks to the history and the usage events, and a press of the hot key to the
 * engine's fixNow(). Construction connects the signals first, then reports the launch, queues the
 * crash check as service work and starts the updates last, so their signals already have
 * receivers.
 */
#include "engine_services.h"

#include "core/detach.h"
#include "core/history_log.h"
#include "engine.h"
#include "telemetry/usage_events.h"

#include <QPointer>

namespace calmport {

EngineServices::EngineServices(Engine &engine, EngineServicesDeps deps)
    : hotkey(deps.settings, deps.makeHotkey,
             [target = QPointer<Engine>(&engine)] {
                 if (target)
                     detach(target->fixNow(QStringLiteral("from the shortcut")));
             })
    , launchAtLogin(deps.loginItem)
    , updates(deps.updater, deps.clock)
{
    QObject::connect(&updates, &Updates::historyLine, &deps.history, qOverload<const QString &>(&HistoryLog::record));
    UsageEvents *usage = &deps.usage;
    // The engine is the context object, so this connection and the periodic one below end when it
    // is destroyed.
    QObject::connect(&updates, &Updates::installFinished, &engine,
                     [usage](const QString &version, bool ok) { usage->send(QStringLiteral("update"), version, ok); });
    QObject::connect(&updates, &Updates::periodicCheck, &engine, [usage] { usage->sendActiveOncePerDay(); });
    usage->send(QStringLiteral("launch"));
    usage->sendActiveOncePerDay();
    // Lowest priority: the crash check must never compete with the UI.
    updates.serviceWork().start([usage] { usage->reportNewCrashes(); }, -1);
    updates.start();
}

EngineServices::~EngineServices()
{
    shutDown();
}

void EngineServices::shutDown()
{
    // exchange() returns the old value: the first call sees false and goes on, a later one returns
    // here.
    if (std::exchange(m_shutDown, true))
        return;
    hotkey.release();
    updates.shutDown();
}

} // namespace calmport
