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

void TrayMenu::addDivider()
{
    Entry entry;
    entry.separator = true;
    m_making.push_back(std::move(entry));
}

TrayMenu::Entry &TrayMenu::addEntry(const QString &text, std::function<void()> run, const QIcon &icon)
{
    m_making.push_back(Entry{literal(text), icon, true, false, {}, std::move(run)});
    return m_making.back();
}

void TrayMenu::addNote(const QString &text, const QIcon &icon)
{
    addEntry(text, {}, icon).enabled = false;
}

void TrayMenu::rebuild()
{
    m_rebuildPending = false;
    m_making.clear();
    addStatus();
    addUpdate();
    if (m_context.prefs.panelShows(MenuPrefs::devices))
        addDevices();
    if (m_context.prefs.panelShows(MenuPrefs::actions))
        addActions();
    if (m_context.prefs.panelShows(MenuPrefs::lastResult))
        addLastResult();
    // While a fix runs nothing takes input, as in the panel; the window and Quit stay within reach.
    if (m_engine.isFixing()) {
        for (Entry &entry : m_making)
            entry.enabled = false;
    }
    addDivider();
    addEntry(ViewText::openMainWindow, [this] {
        if (m_openMainWindow)
            m_openMainWindow();
    });
    addEntry(QStringLiteral("Quit"), [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
    apply(std::exchange(m_making, {}));
}

void TrayMenu::apply(std::vector<Entry> entries)
{
    QList<QAction *> shown = actions();
    for (qsizetype i = std::ssize(entries); i < shown.size(); ++i) {
        removeAction(shown[i]);
        delete shown[i];
    }
    for (qsizetype i = shown.size(); i < std::ssize(entries); ++i) {
        QAction *action = QMenu::addAction(QString());
        connect(action, &QAction::triggered, this, [this, i] { run(int(i)); });
    }
    shown = actions();
    for (qsizetype i = 0; i < std::ssize(entries); ++i) {
        const Entry &entry = entries[std::size_t(i)];
        QAction *action = shown[i];
        action->setSeparator(entry.separator);
        action->setText(entry.text);
        action->setIcon(entry.icon);
        action->setToolTip(entry.toolTip);
        action->setEnabled(entry.enabled);
    }
    m_entries = std::move(entries);
}

void TrayMenu::run(int index) const
{
    if (index < std::ssize(m_entries) && m_entries[std::size_t(index)].run)
        m_entries[std::size_t(index)].run();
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
        addEntry(QStringLiteral("Fix"), [engine, rule] { detach(engine->fix(rule, QStringLiteral("from the tray menu"))); });
    }
}

void TrayMenu::addUpdate()
{
    Updates &updates = m_context.updates;
    const auto release = updates.availableUpdate();
    if (!release)
        return;
    addDivider();
    addNote(ViewText::update(*release, updates.updateFailed(), m_context.webHost), dot(Brand::mint()));
    Updates *target = &updates;
    addEntry(ViewText::updateButton(updates.isUpdating()), [target] { detach(target->install()); }).enabled = !updates.isUpdating();
}

void TrayMenu::addDevices()
{
    addDivider();
    const QList<DeviceRow> devices = m_context.devices.devices();
    if (devices.isEmpty()) {
        addNote(PlatformTexts::noPairedDevicesLine);
        return;
    }
    const auto busy = m_context.devices.busyDevice();
    DeviceManager *manager = &m_context.devices;
    for (const DeviceRow &device : devices) {
        const QString state = ViewText::connection(device.connected, busy == device.address);
        Entry &row = addEntry(ViewText::deviceLabel(device) + QStringLiteral(" - ") + state,
                              [manager, device] { detach(manager->toggleConnection(device)); }, dot(StatusDot::forDevice(device.connected, palette())));
        row.toolTip = ViewText::deviceHint(device);
        row.enabled = !busy;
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
            addDivider();
        addEntry(rule->title(), [engine, rule] { detach(engine->fix(rule, QStringLiteral("from the tray menu"))); });
    }
}

void TrayMenu::addLastResult()
{
    const QList<LogEntry> log = m_context.history.log();
    if (log.isEmpty())
        return;
    const LogEntry &newest = log.first();
    addDivider();
    addNote(fontMetrics().elidedText(ViewText::lastResult(newest), Qt::ElideRight, 320));
}

} // namespace calmport
