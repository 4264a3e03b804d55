/*
 * Builds the tray panel's content once as a column of sections, then keeps each section in step
 * with the engine, the device manager, the history and the preferences. The constructor connects
 * their signals and runs the sync functions once, so the sections are filled before the first
 * signal. Showing the panel asks for fresh data, and changes arrive through those same signals.
 * The device card needs the most care: its rows are updated in place, held in their old order
 * while the person aims at them, or rebuilt. Presses start detached work on the engine or the
 * device manager.
 */
#include "menu_view.h"

#include "buttons.h"
#include "panel_row.h"
#include "discard.h"
#include "hold_still.h"
#include "labels.h"
#include "platform_texts.h"
#include "preferences.h"
#include "status_view.h"
#include "theme.h"
#include "update_banner.h"
#include "view_texts.h"

#include "core/history_log.h"
#include "devices/device_manager.h"
#include "engine/engine.h"
#include "core/detach.h"
#include "core/settings_keys.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace calmport {
namespace {

// The device card's rounded background.
class DeviceCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The colour is taken from the palette at each paint, so a theme change shows with the next
    // repaint.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::primary(palette(), 0.05));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Theme::primary(palette(), 0.15)); }
};

// The four-iterator std::equal also compares lengths, so a list that is only the beginning of the
// other does not match. Order counts: rows A, B against devices B, A give false. A changed name or
// connection state still counts as the same device.
bool sameAddresses(const QList<PanelRow *> &rows, const QList<DeviceRow> &devices)
{
    return std::equal(rows.begin(), rows.end(), devices.begin(), devices.end(),
                      [](const PanelRow *row, const DeviceRow &device) { return row->device().address == device.address; });
}

} // namespace

// The initialisers lean on the member order in the header: m_status reads m_engine and m_context,
// and each inner layout needs its parent widget made before it. m_hold comes last, so the status
// view is given it in the body.
MenuView::MenuView(const ViewContext &context, std::function<void()> openMainWindow, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_engine(context.engine)
    , m_status(new StatusView(m_engine, m_context.prefs.panelShows(MenuPrefs::counter), QStringLiteral("from the panel"), this))
    , m_banner(new UpdateBanner(context.updates, context.webHost, this))
    , m_card(new DeviceCard(this))
    , m_cardRows(new QVBoxLayout(m_card))
    , m_actions(new QWidget(this))
    , m_actionButtons(new QVBoxLayout(m_actions))
    , m_lastResult(new ClampedLabel(3, this))
    , m_hold(new HoldStill(this))
{
    m_status->holdStillWith(m_hold);
    // Applies the order that syncDevices put off while the rows were held.
    connect(m_hold, &HoldStill::released, this, &MenuView::syncDevices);
    setFixedWidth(panelWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    m_status->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_status);
    m_banner->setObjectName(QStringLiteral("banner"));
    layout->addWidget(m_banner);

    m_card->setObjectName(QStringLiteral("devices"));
    m_cardRows->setContentsMargins(0, 4, 0, 4);
    m_cardRows->setSpacing(0);
    layout->addWidget(m_card);

    m_actions->setObjectName(QStringLiteral("actions"));
    m_actionButtons->setContentsMargins(0, 0, 0, 0);
    m_actionButtons->setSpacing(6);
    layout->addWidget(m_actions);

    m_lastResult->setObjectName(QStringLiteral("lastResult"));
    m_lastResult->setFont(Theme::caption());
    Theme::makeSecondary(m_lastResult);
    layout->addWidget(m_lastResult);

    auto *divider = new Divider(this);
    divider->setObjectName(QStringLiteral("divider"));
    layout->addWidget(divider);

    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    auto *open = new PlainButton(ViewText::openMainWindow, footer);
    auto *quit = new PlainButton(QStringLiteral("Quit"), footer);
    footerRow->addWidget(open);
    footerRow->addStretch(1);
    footerRow->addWidget(quit);
    layout->addWidget(footer);
    connect(open, &QAbstractButton::clicked, this, [openMainWindow = std::move(openMainWindow)] {
        if (openMainWindow)
            openMainWindow();
    });
    // Queued, so the application quits from the event loop after the button has finished handling
    // its click.
    connect(quit, &QAbstractButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    connect(&m_engine, &Engine::isFixingChanged, this, &MenuView::sync);
    connect(&m_context.devices, &DeviceManager::devicesChanged, this, &MenuView::syncDevices);
    connect(&m_context.devices, &DeviceManager::busyDeviceChanged, this, &MenuView::syncDevices);
    connect(&m_context.history, &HistoryLog::logChanged, this, &MenuView::syncLastResult);
    connect(&m_context.prefs, &Preferences::changed, this, &MenuView::preferenceChanged);
    sync();
    syncDevices();
    syncActions();
    syncLastResult();
}

// Static, so it can run without a MenuView. The device list is re-read only when the card is
// switched on; the engine refreshes either way.
void MenuView::refreshOnOpen(const ViewContext &context)
{
    context.engine.refresh();
    if (context.prefs.panelShows(MenuPrefs::devices))
        context.devices.refreshDevices();
}

// Spontaneous show events come from the window system, such as a window being restored. Only a
// show made by the application counts as opening the panel.
void MenuView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        refreshOnOpen(m_context);
}

// Disabling a section also disables its children. A row that syncDevices disabled itself stays
// disabled when its section is enabled again, so the two do not undo each other.
void MenuView::sync()
{
    // While a fix runs nothing in the panel takes input but the footer: the window and Quit
    // stay within reach of a fix that takes long.
    for (QWidget *section : std::initializer_list<QWidget *>{m_status, m_banner, m_card, m_actions, m_lastResult})
        section->setEnabled(!m_engine.isFixing());
}

// Updates only the section the key belongs to and ignores other keys. Switching the devices on
// shows the list the manager already holds; it starts no new read.
void MenuView::preferenceChanged(const QString &key)
{
    if (key == MenuPrefs::counter)
        m_status->setShowCounter(m_context.prefs.panelShows(MenuPrefs::counter));
    else if (key == MenuPrefs::devices)
        syncDevices();
    else if (key == MenuPrefs::actions)
        syncActions();
    else if (key == MenuPrefs::lastResult)
        syncLastResult();
}

// Tries the gentlest update first: the same devices keep their rows, held rows keep their places,
// and otherwise the card is emptied and refilled. The rows are synced even while the card is
// hidden, so it is up to date when switched on.
void MenuView::syncDevices()
{
    m_card->setVisible(m_context.prefs.panelShows(MenuPrefs::devices));
    const QList<DeviceRow> devices = m_context.devices.devices();
    const auto busy = m_context.devices.busyDevice();
    // The same devices in the same order keep their rows: a re-read that finds nothing new
    // must not take the focus or a half-done click away.
    QList<PanelRow *> rows;
    // The hint for an empty list is a QLabel and is not collected. Fewer rows than layout items
    // therefore means the card shows the hint, with a count of 1 and no rows.
    for (int i = 0; i < m_cardRows->count(); ++i) {
        if (auto *row = qobject_cast<PanelRow *>(m_cardRows->itemAt(i)->widget()))
            rows.append(row);
    }
    if (!devices.isEmpty() && rows.size() == m_cardRows->count() && sameAddresses(rows, devices)) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // `busy` is an optional: without a busy device it equals no address. With A busy among
            // A and B, only A shows as working, but both rows are disabled.
            rows[i]->showState(devices[i], busy == devices[i].address);
            rows[i]->setEnabled(!busy);
        }
        return;
    }
    // While the person aims at a row, the rows stay where they are: each shows its device's
    // new state in place, a device that came is added at the end, and the new order waits.
    if (!devices.isEmpty() && !rows.isEmpty() && rows.size() == m_cardRows->count() && m_hold->isHeld()) {
        // Addresses that already have a row, so the second loop adds only newcomers. With rows A,
        // B, C and devices C, A, D, the card shows A, B (disabled), C, D while held, and C, A, D
        // once released.
        QSet<QString> shown;
        for (PanelRow *row : std::as_const(rows)) {
            const auto now = std::find_if(devices.begin(), devices.end(), [row](const DeviceRow &device) { return device.address == row->device().address; });
            if (now == devices.end()) {
                row->setEnabled(false); // gone: kept in its place, unpressable, until the pointer leaves
                continue;
            }
            shown.insert(now->address);
            row->showState(*now, busy == now->address);
            row->setEnabled(!busy);
        }
        for (const DeviceRow &device : devices) {
            if (!shown.contains(device.address))
                addRow(device, busy);
        }
        return;
    }
    // The hint is already there, so rebuilding it would change nothing.
    if (devices.isEmpty() && m_cardRows->count() == 1 && rows.isEmpty())
        return;
    // An empty device list also ends up here while the rows are held, so the hint replaces them at
    // once.
    discardAll(m_cardRows);
    if (devices.isEmpty()) {
        auto *hint = new QLabel(PlatformTexts::noPairedDevices, m_card);
        hint->setFont(Theme::caption());
        hint->setWordWrap(true);
        hint->setContentsMargins(10, 6, 10, 6);
        Theme::makeSecondary(hint);
        m_cardRows->addWidget(hint);
        return;
    }
    for (const DeviceRow &device : devices)
        addRow(device, busy);
}

// Used by both the rebuild and the held update, so a newcomer gets the same menu, press handling
// and disabled state as the other rows.
void MenuView::addRow(const DeviceRow &device, const std::optional<QString> &busy)
{
    DeviceManager *manager = &m_context.devices;
    auto *row = new PanelRow(device, busy == device.address, m_card);
    row->addMenu(*manager);
    row->setEnabled(!busy);
    new SinglePress(row, m_hold);
    // The device the row showed when the press began, whatever it shows now.
    connect(row, &QAbstractButton::clicked, manager, [manager, row] { detach(manager->toggleConnection(row->pressedDevice())); });
    m_cardRows->addWidget(row);
}

// Rebuilds the buttons from the engine's manual rules, at construction and when their preference
// changes. Each button's lambda copies the rule pointer, and the engine is the connection's
// context, so the connection ends with the engine.
void MenuView::syncActions()
{
    discardAll(m_actionButtons);
    Engine *engine = &m_engine;
    for (const auto &rule : m_engine.rules()) {
        if (!rule->isManual())
            continue;
        auto *button = new RowButton(rule->title(), m_actions);
        button->setObjectName(rule->id());
        connect(button, &QAbstractButton::clicked, engine, [engine, rule] { detach(engine->fix(rule, QStringLiteral("from the panel"))); });
        m_actionButtons->addWidget(button);
    }
    // An empty block would still take a gap in the panel.
    m_actions->setVisible(m_context.prefs.panelShows(MenuPrefs::actions) && m_actionButtons->count() > 0);
}

// Shows the log's first entry. The return for an empty log must come before first(), which needs
// an entry; the label keeps its old text then, but is hidden.
void MenuView::syncLastResult()
{
    const QList<LogEntry> log = m_context.history.log();
    m_lastResult->setVisible(m_context.prefs.panelShows(MenuPrefs::lastResult) && !log.isEmpty());
    if (log.isEmpty())
        return;
    m_lastResult->setText(ViewText::lastResult(log.first()));
}

} // namespace calmport
