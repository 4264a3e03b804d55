#include "tray_menu.h"

#include "brand.h"
#include "menu_view.h"
#include "platform_texts.h"
#include "preferences.h"
#include "status_dot.h"
#include "theme.h"
#include "view_texts.h"

#include "core/history_log.h"
#include "devices/device_manager.h"
#include "engine/engine.h"
#include "core/detach.h"
#include "core/settings_keys.h"
#include "updates/updates.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

namespace calmport {
namespace {

QIcon dot(const QColor &colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(4, 4, 8, 8));
    return QIcon(pixmap);
}

// Menu texts read '&' as a mnemonic mark; device names and history lines mean it literally.
QString literal(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

TrayMenu::TrayMenu(const ViewContext &context, std::function<void()> openMainWindow, QWidget *parent)
    : QMenu(parent)
    , m_context(context)
    , m_engine(context.engine)
    , m_openMainWindow(std::move(openMainWindow))
{
    connect(this, &QMenu::aboutToShow, this, [this] { MenuView::refreshOnOpen(m_context); });
    for (auto signal : {&Engine::issuesChanged, &Engine::choicesChanged, &Engine::isFixingChanged, &Engine::fixCountChanged})
        connect(&m_engine, signal, this, &TrayMenu::scheduleRebuild);
    for (auto signal : {&DeviceManager::devicesChanged, &DeviceManager::busyDeviceChanged})
        connect(&m_context.devices, signal, this, &TrayMenu::scheduleRebuild);
    connect(&m_context.history, &HistoryLog::logChanged, this, &TrayMenu::scheduleRebuild);
    for (auto signal : {&Updates::availableUpdateChanged, &Updates::isUpdatingChanged, &Updates::updateFailedChanged})
        connect(&m_context.updates, signal, this, &TrayMenu::scheduleRebuild);
    connect(&m_context.prefs, &Preferences::changed, this, &TrayMenu::scheduleRebuild);
    rebuild();
}

void TrayMenu::scheduleRebuild()
{
    // Actions may be mid-trigger when the engine publishes: rebuild once control is back in
    // the event loop, and once for a burst of changes.
    if (std::exchange(m_rebuildPending, true))
        return;
    QMetaObject::invokeMethod(this, &TrayMenu::rebuild, Qt::QueuedConnection);
}

QAction *TrayMenu::addNote(const QString &text, const QIcon &icon)
{
    QAction *note = addAction(icon, literal(text));
    note->setEnabled(false);
    return note;
}

void TrayMenu::rebuild()
{
    m_rebuildPending = false;
    clear();
    addStatus();
    addUpdate();
    if (m_context.prefs.panelShows(MenuPrefs::devices))
        addDevices();
    if (m_context.prefs.panelShows(MenuPrefs::actions))
        addActions();
    if (m_context.prefs.panelShows(MenuPrefs::lastResult))
        addLastResult();
    addSeparator();
    QAction *open = addAction(QStringLiteral("Open Calmport..."));
    connect(open, &QAction::triggered, this, [this] {
        if (m_openMainWindow)
            m_openMainWindow();
    });
    QAction *quit = addAction(QStringLiteral("Quit"));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // While a fix runs nothing takes input, as in the panel.
    if (m_engine.isFixing()) {
        for (QAction *action : actions())
            action->setEnabled(false);
    }
}

void TrayMenu::addStatus()
{
    const QStringList issues = m_engine.issues();
    if (issues.isEmpty()) {
        addNote(ViewText::calm(m_engine.isFixing()), dot(Brand::mint()));
        if (m_context.prefs.panelShows(MenuPrefs::counter) && m_engine.fixCount() >= 1)
            addNote(ViewText::fixCount(m_engine.fixCount()));
        return;
    }
    Engine *engine = &m_engine;
    for (const QString &id : issues) {
        const auto rule = m_engine.rule(id);
        if (!rule)
            continue;
        addNote(rule->title(), dot(Brand::pink()));
        if (const QString chosen = m_engine.choices().value(id); !chosen.isEmpty())
            addNote(chosen);
        if (const QString why = rule->whyNotFixable(); !why.isEmpty()) {
            addNote(why);
            continue;
        }
        QAction *fix = addAction(QStringLiteral("Fix"));
        connect(fix, &QAction::triggered, engine, [engine, rule] { detach(engine->fix(rule, QStringLiteral("from the tray menu"))); });
    }
}

void TrayMenu::addUpdate()
{
    Updates &updates = m_context.updates;
    const auto release = updates.availableUpdate();
    if (!release)
        return;
    addSeparator();
    addNote(ViewText::update(*release, updates.updateFailed(), m_context.webHost), dot(Brand::mint()));
    QAction *update = addAction(ViewText::updateButton(updates.isUpdating()));
    update->setEnabled(!updates.isUpdating());
    Updates *target = &updates;
    connect(update, &QAction::triggered, target, [target] { detach(target->install()); });
}

void TrayMenu::addDevices()
{
    addSeparator();
    const QList<Peer> devices = m_context.devices.devices();
    if (devices.isEmpty()) {
        addNote(PlatformTexts::noPairedDevices);
        return;
    }
    const auto busy = m_context.devices.busyDevice();
    DeviceManager *manager = &m_context.devices;
    for (const Peer &peer : devices) {
        const QString state = ViewText::connection(peer.connected, busy == peer.address);
        QAction *row = addAction(dot(StatusDot::forDevice(peer.connected, palette())), literal(ViewText::deviceLabel(peer) + QStringLiteral(" - ") + state));
        row->setToolTip(ViewText::deviceHint(peer));
        row->setEnabled(!busy);
        connect(row, &QAction::triggered, manager, [manager, peer] { detach(manager->toggleConnection(peer)); });
    }
}

void TrayMenu::addActions()
{
    bool first = true;
    Engine *engine = &m_engine;
    for (const auto &rule : m_engine.rules()) {
        if (!rule->isManual())
            continue;
        if (std::exchange(first, false))
            addSeparator();
        QAction *fix = addAction(rule->title());
        connect(fix, &QAction::triggered, engine, [engine, rule] { detach(engine->fix(rule, QStringLiteral("from the tray menu"))); });
    }
}

void TrayMenu::addLastResult()
{
    const QList<LogEntry> log = m_context.history.log();
    if (log.isEmpty())
        return;
    const LogEntry &newest = log.first();
    addSeparator();
    addNote(fontMetrics().elidedText(ViewText::lastResult(newest), Qt::ElideRight, 320));
}

} // namespace calmport
