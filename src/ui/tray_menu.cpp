/*
 * Keeps a QMenu in step with the engine, the devices, the history, the updates and the
 * preferences. Their change signals fold into one queued rebuild, which collects the wanted lines
 * in m_making and hands them to apply. There the lines are matched by key with the actions already
 * in the menu, so a line that stays keeps its QAction and only its properties change. A triggered
 * action carries just its key and finds its callback in m_entries, the list applied last.
 */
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

// One icon per colour, so a rebuild hands an action the icon it has and nothing is redrawn or
// sent to a host again.
QIcon dot(const QColor &colour)
{
    // Lives until the program ends and is keyed by the colour with its alpha. Copies of one QIcon
    // share a cacheKey, which is what lets apply see that an icon is unchanged.
    static QHash<QRgb, QIcon> made;
    if (const auto found = made.constFind(colour.rgba()); found != made.cend())
        return *found;
    QPixmap pixmap(16, 16);
    // A new QPixmap starts with undefined pixels, so the area around the circle has to be cleared.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(4, 4, 8, 8));
    // The painter must let go of the pixmap before it is copied into the icon.
    painter.end();
    return *made.insert(colour.rgba(), QIcon(pixmap));
}

// Menu texts read '&' as a mnemonic mark; device names and history lines mean it literally.
QString literal(QString text)
{
    // "A & B" becomes "A && B", which the menu shows as "A & B" again.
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
    // The braced list compiles only while its signals share one member pointer type; a signal with
    // other parameters needs a connect of its own.
    for (auto signal : {&Engine::issuesChanged, &Engine::choicesChanged, &Engine::isFixingChanged, &Engine::fixCountChanged})
        connect(&m_engine, signal, this, &TrayMenu::scheduleRebuild);
    for (auto signal : {&DeviceManager::devicesChanged, &DeviceManager::busyDeviceChanged})
        connect(&m_context.devices, signal, this, &TrayMenu::scheduleRebuild);
    connect(&m_context.history, &HistoryLog::logChanged, this, &TrayMenu::scheduleRebuild);
    for (auto signal : {&Updates::availableUpdateChanged, &Updates::isUpdatingChanged, &Updates::updateFailedChanged})
        connect(&m_context.updates, signal, this, &TrayMenu::scheduleRebuild);
    connect(&m_context.prefs, &Preferences::changed, this, &TrayMenu::scheduleRebuild);
    // The first fill is direct, so the menu has its lines before the constructor returns.
    rebuild();
}

void TrayMenu::scheduleRebuild()
{
    // Actions may be mid-trigger when the engine publishes: rebuild once control is back in
    // the event loop, and once for a burst of changes.
    if (std::exchange(m_rebuildPending, true))
        return;
    // Only the first call of a burst gets here; the flag turns the others away until rebuild
    // clears it.
    QMetaObject::invokeMethod(this, &TrayMenu::rebuild, Qt::QueuedConnection);
}

void TrayMenu::addDivider(const QString &key)
{
    Entry entry;
    // The prefix keeps a divider's key apart from a line's: the update section uses "update" for
    // both.
    entry.key = QStringLiteral("divider:") + key;
    entry.separator = true;
    m_making.push_back(std::move(entry));
}

// The returned reference points into m_making and holds only until the next line is added, as the
// vector may then move its elements. Callers change the entry at once and don't keep it.
TrayMenu::Entry &TrayMenu::addEntry(const QString &key, const QString &text, std::function<void()> run, const QIcon &icon)
{
    m_making.push_back(Entry{key, literal(text), icon, true, false, {}, std::move(run)});
    return m_making.back();
}

// A line to read only: it has no callback and is disabled.
void TrayMenu::addNote(const QString &key, const QString &text, const QIcon &icon)
{
    addEntry(key, text, {}, icon).enabled = false;
}

void TrayMenu::rebuild()
{
    // Cleared before the lines are made, so a change signalled during the build queues another
    // rebuild and is not lost.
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
        // Reaches only the lines made so far; this has to stay above the entries for the window
        // and Quit.
        for (Entry &entry : m_making)
            entry.enabled = false;
    }
    addDivider(QStringLiteral("window"));
    addEntry(QStringLiteral("open"), ViewText::openMainWindow, [this] {
        if (m_openMainWindow)
            m_openMainWindow();
    });
    // Queued, so the trigger that asked for it unwinds before the application quits.
    addEntry(QStringLiteral("quit"), QStringLiteral("Quit"), [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
    apply(std::exchange(m_making, {}));
}

void TrayMenu::apply(std::vector<Entry> entries)
{
    // New lines are made before the gone ones are deleted, so no new action takes the place
    // in memory of one a host was told about in this turn.
    QHash<QString, QAction *> kept;
    // A second "device:X" becomes "device:X#2" and a third "device:X#3", as the part before the
    // first '#' is taken anew each time. The new key is written back to the entry, because the
    // passes below and run look it up.
    for (Entry &entry : entries) {
        // Two lines of the same key (a device listed twice) each get their own.
        for (int n = 2; kept.contains(entry.key); ++n)
            entry.key = entry.key.section(u'#', 0, 0) + u'#' + QString::number(n);
        // take also removes the action from m_actions, so what is left there after the loop is the
        // lines that are gone.
        QAction *action = m_actions.take(entry.key);
        if (!action) {
            action = QMenu::addAction(QString());
            // Tied to the action, not the menu: a menu drops every tie of an action to itself
            // when the action moves.
            connect(action, &QAction::triggered, action, [this, key = entry.key] { run(key); });
        }
        kept.insert(entry.key, action);
    }
    for (QAction *gone : std::as_const(m_actions)) {
        removeAction(gone);
        delete gone;
    }
    m_actions = kept;
    // Positions before i are already right. With A, B, C shown and C, A, B wanted, C goes in front
    // of A at i = 0 and the rest then match. The list is read again each time because a move
    // shifts it.
    for (qsizetype i = 0; i < std::ssize(entries); ++i) {
        const Entry &entry = entries[std::size_t(i)];
        QAction *action = m_actions.value(entry.key);
        const QList<QAction *> shown = actions();
        if (shown.at(i) != action)
            insertAction(shown.at(i), action);
        action->setSeparator(entry.separator);
        action->setText(entry.text);
        // QAction tells of a new icon even when it is the same one.
        if (action->icon().cacheKey() != entry.icon.cacheKey())
            action->setIcon(entry.icon);
        action->setToolTip(entry.toolTip);
        action->setEnabled(entry.enabled);
    }
    m_entries = std::move(entries);
}

// Looks the callback up at trigger time, so an action kept through several rebuilds runs the
// newest one. A key that is gone, or a line without a callback, does nothing.
void TrayMenu::run(const QString &key) const
{
    const auto entry = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const Entry &e) { return e.key == key; });
    if (entry != m_entries.cend() && entry->run)
        entry->run();
}

void TrayMenu::addStatus()
{
    const QStringList issues = m_engine.issues();
    if (issues.isEmpty()) {
        addNote(QStringLiteral("calm"), ViewText::calm(m_engine.isFixing()), dot(Brand::mint()));
        // The counter belongs to the calm state: it is left out while there are issues and while
        // the count is below 1.
        if (m_context.prefs.panelShows(MenuPrefs::counter) && m_engine.fixCount() >= 1)
            addNote(QStringLiteral("count"), ViewText::fixCount(m_engine.fixCount()));
        return;
    }
    Engine *engine = &m_engine;
    for (const QString &id : issues) {
        const auto rule = m_engine.rule(id);
        if (!rule)
            continue;
        // The lines of issue "x" get the keys "issue:x", "issue:x:choice", "issue:x:why" and
        // "issue:x:fix", so each keeps its own action when another comes or goes.
        const QString key = QStringLiteral("issue:") + id;
        addNote(key, rule->title(), dot(Brand::pink()));
        if (const QString chosen = m_engine.choices().value(id); !chosen.isEmpty())
            addNote(key + QStringLiteral(":choice"), chosen);
        // A rule that gives a reason shows it in place of the Fix entry.
        if (const QString why = rule->whyNotFixable(); !why.isEmpty()) {
            addNote(key + QStringLiteral(":why"), why);
            continue;
        }
        addEntry(key + QStringLiteral(":fix"), QStringLiteral("Fix"), [engine, rule] { detach(engine->fix(rule, QStringLiteral("from the tray menu"))); });
    }
}

void TrayMenu::addUpdate()
{
    Updates &updates = m_context.updates;
    const auto release = updates.availableUpdate();
    if (!release)
        return;
    addDivider(QStringLiteral("update"));
    addNote(QStringLiteral("update"), ViewText::update(*release, updates.updateFailed(), m_context.webHost), dot(Brand::mint()));
    Updates *target = &updates;
    // The entry stays in the menu during an install, but disabled, so a second install can't be
    // started from it.
    addEntry(QStringLiteral("update:install"), ViewText::updateButton(updates.isUpdating()), [target] { detach(target->install()); }).enabled = !updates.isUpdating();
}

void TrayMenu::addDevices()
{
    addDivider(QStringLiteral("devices"));
    const QList<DeviceRow> devices = m_context.devices.devices();
    if (devices.isEmpty()) {
        addNote(QStringLiteral("devices:none"), PlatformTexts::noPairedDevicesLine);
        return;
    }
    const auto busy = m_context.devices.busyDevice();
    DeviceManager *manager = &m_context.devices;
    for (const DeviceRow &device : devices) {
        // Only the row whose address matches is described as busy, while any busy device disables
        // all rows below.
        const QString state = ViewText::connection(device.connected, busy == device.address);
        Entry &row = addEntry(QStringLiteral("device:") + device.address, ViewText::deviceLabel(device) + QStringLiteral(" - ") + state,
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
        // The divider comes with the first manual rule, so without one the section leaves no
        // trace.
        if (std::exchange(first, false))
            addDivider(QStringLiteral("actions"));
        addEntry(QStringLiteral("rule:") + rule->id(), rule->title(), [engine, rule] { detach(engine->fix(rule, QStringLiteral("from the tray menu"))); });
    }
}

void TrayMenu::addLastResult()
{
    const QList<LogEntry> log = m_context.history.log();
    if (log.isEmpty())
        return;
    const LogEntry &newest = log.first();
    addDivider(QStringLiteral("last"));
    // Cut to 320 pixels before addEntry doubles each '&', so the cut can't split a pair and the
    // doubling doesn't count towards the width.
    addNote(QStringLiteral("last"), fontMetrics().elidedText(ViewText::lastResult(newest), Qt::ElideRight, 320));
}

} // namespace calmport
