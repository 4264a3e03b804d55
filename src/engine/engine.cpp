#include "engine.h"

#include "core/clock.h"
#include "core/detach.h"
#include "core/favorites.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include "bluetooth/busy_device.h"
#include "bluetooth/reconnector.h"

namespace calmport {

Engine::Engine(EngineDeps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_ownBusyDevice(m_deps.busyDevice ? nullptr : std::make_unique<BusyDevice>())
    , m_busyDevice(m_deps.busyDevice ? *m_deps.busyDevice : *m_ownBusyDevice)
    , m_favoritesStore(std::make_unique<Favorites>(m_deps.settings))
{
    connect(&m_busyDevice, &BusyDevice::changed, this, &Engine::busyDeviceChanged);
    Settings &settings = m_deps.settings;

    // Published state, in declaration order.
    m_log = savedLog();
    m_favorites = m_favoritesStore->addresses();
    m_blockBluetoothMic = settings.boolValue(SettingsKeys::blockMic);
    m_fixCount = settings.integer(SettingsKeys::fixCount);

    if (m_deps.bluetooth)
        m_wake = std::make_unique<WakeReconnector>(*m_deps.bluetooth, *m_favoritesStore);

    observeSleep();
    observeAudio();
    observeBluetooth();
    refresh();

    detach(restoreFavoritesAtLaunch());
}

Engine::~Engine() = default;

std::optional<QString> Engine::busyDevice() const
{
    return m_busyDevice.address();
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
    QList<LogEntry> log = m_log;
    log.prepend(LogEntry{QUuid::createUuid(), m_deps.clock.now(), text});
    while (log.size() > History::logLimit)
        log.removeLast();
    setLog(log);
    m_deps.settings.setObject(SettingsKeys::log, QVariant(History::encode(m_log)));
}

QList<LogEntry> Engine::savedLog() const
{
    const auto stored = m_deps.settings.data(SettingsKeys::log);
    if (!stored)
        return {};
    return History::decode(*stored).value_or(QList<LogEntry>{});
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
CALMPORT_PUBLISH(setLog, m_log, logChanged, QList<LogEntry>)
CALMPORT_PUBLISH(setIsFixing, m_isFixing, isFixingChanged, bool)
CALMPORT_PUBLISH(setDevices, m_devices, devicesChanged, QList<Peer>)
CALMPORT_PUBLISH(setFavorites, m_favorites, favoritesChanged, QSet<QString>)
CALMPORT_PUBLISH(setBlockBluetoothMicState, m_blockBluetoothMic, blockBluetoothMicChanged, bool)
CALMPORT_PUBLISH(setFixCount, m_fixCount, fixCountChanged, qint64)

#undef CALMPORT_PUBLISH

} // namespace calmport
