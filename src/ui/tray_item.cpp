#include "tray_item.h"

#include "menu_panel.h"
#include "status_notifier_item.h"
#include "tray_icon.h"
#include "tray_x11.h"
#include "tray_menu.h"
#include "view_texts.h"

#include "core/log.h"
#include "devices/device_manager.h"
#include "engine/engine.h"
#include "updates/bundle.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>

namespace calmport {

TrayItem::TrayItem(OpenMainWindow openMainWindow, QObject *parent)
    : QObject(parent)
    , m_openMainWindow(std::move(openMainWindow))
    , m_host(QDBusConnection::sessionBus())
{
    // The window Qt embeds in an X11 tray is made anew whenever a tray host appears; each time
    // it lands in one, the mark takes the colour that shows on that tray.
    qApp->installEventFilter(this);
    connect(&m_host, &TrayHost::presentChanged, this, [this](bool present) {
        if (m_icon || m_item) {
            if (present)
                qCInfo(lcUi).noquote() << "tray icon: the host is back; the icon is shown to it again:" << m_host.describe();
            else
                qCInfo(lcUi) << "tray icon: the host went away; the icon is kept for its return";
            return;
        }
        if (present)
            makeIcon();
        else
            qCInfo(lcUi) << "tray icon: not made yet: no XEmbed tray holds the system tray selection, and no StatusNotifierWatcher has "
                            "answered that it has a host; made once one of them is there";
        if (m_whenMade)
            whenIconDocked(this, m_dockPatience, std::exchange(m_whenMade, {}));
    });
    if (m_host.present())
        makeIcon();
}

void TrayItem::makeItem()
{
    const auto bundle = Bundle::open(Bundle::running().path());
    m_item = std::make_unique<StatusNotifierItem>(QDBusConnection::sessionBus(), bundle ? bundle->path() : QString());
    m_item->setAlert(m_alert);
    if (m_context)
        m_item->setToolTip(ViewText::trayTooltip(m_context->devices.devices()));
    if (m_menu)
        m_item->setMenu(*m_menu);
    connect(m_item.get(), &StatusNotifierItem::activated, this, [this](const QPoint &point, const QString &token) {
        // A host that activates from the keyboard gives the icon's place, not the pointer's;
        // (0, 0) is what hosts send that know no place.
        activate(point.isNull() ? QCursor::pos() : point, token);
    });
    connect(m_item.get(), &StatusNotifierItem::contextMenuRequested, this, [this](const QPoint &point) {
        if (m_menu)
            m_menu->popup(point);
    });
    connect(m_item.get(), &StatusNotifierItem::registered, this, [this](const QString &watcher) {
        qCInfo(lcUi).noquote() << "tray icon: the StatusNotifierWatcher" << watcher << "took the item" << m_item->service();
    });
    connect(m_item.get(), &StatusNotifierItem::refused, this, [](const QString &error) {
        qCWarning(lcUi).noquote() << "tray icon: the StatusNotifierWatcher did not take the item:" << error;
    });
    const QString icons = m_item->iconThemePath().isEmpty() ? QString() : QStringLiteral(", its icons from ") + m_item->iconThemePath();
    qCInfo(lcUi).noquote() << "tray icon: made as a StatusNotifierItem, with" << m_host.describeItems() + QStringLiteral(", named ")
                                  + m_item->service() + icons;
}

void TrayItem::openMainWindow()
{
    if (m_openMainWindow)
        m_openMainWindow({});
}

void TrayItem::makeIcon()
{
    if (m_host.takesItems()) {
        makeItem();
        return;
    }
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setIcon(TrayIcon::image(m_alert, m_colour));
    m_icon->setToolTip(m_context ? ViewText::trayTooltip(m_context->devices.devices()) : QStringLiteral("Calmport"));
    if (m_menu)
        m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            activate(QCursor::pos());
    });
    m_icon->show();
    // The request to dock goes out now rather than when the event loop next waits.
    flushToDisplay();
    qCInfo(lcUi).noquote() << "tray icon: made as an XEmbed icon, in" << m_host.describeX11();
}

TrayItem::~TrayItem()
{
    delete m_panel;
}

void TrayItem::whenDocked(std::chrono::milliseconds patience, std::function<void()> then)
{
    // The kind of icon waits for the watcher's first answer, and the dock for the icon.
    if (!m_host.answered()) {
        m_whenMade = std::move(then);
        m_dockPatience = patience;
        return;
    }
    whenIconDocked(this, patience, std::move(then));
}

void TrayItem::attach(const ViewContext &context)
{
    m_context.emplace(context);
    m_menu = std::make_unique<TrayMenu>(context, [this] { openMainWindow(); });
    if (m_icon)
        m_icon->setContextMenu(m_menu.get());
    if (m_item)
        m_item->setMenu(*m_menu);
    connect(&context.engine, &Engine::issuesChanged, this, &TrayItem::syncAlert);
    connect(&context.devices, &DeviceManager::devicesChanged, this, &TrayItem::syncToolTip);
    syncToolTip();
    syncAlert();
}

void TrayItem::togglePanel(const QPoint &point, const QString &token)
{
    if (!m_context)
        return;
    if (m_panel && m_panel->isVisible()) {
        m_panel->close();
        return;
    }
    if (!m_panel)
        m_panel = new MenuPanel(*m_context, [this] { openMainWindow(); });
    const QRect icon = iconRect();
    m_panel->popup(icon.isEmpty() ? QRect(point, QSize(1, 1)) : icon, token);
}

void TrayItem::activate(const QPoint &point, const QString &token)
{
    if (panelCanSitByTheIcon()) {
        togglePanel(point, token);
        return;
    }
    qCInfo(lcUi).noquote() << "tray icon: activated where no panel can sit by the icon; the main window opens,"
                           << (token.isEmpty() ? "without an activation token from the host" : "with the host's activation token");
    if (m_openMainWindow)
        m_openMainWindow(token);
}

bool TrayItem::panelCanSitByTheIcon()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return true;
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    return !desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
}

QRect TrayItem::iconRect() const
{
    return m_icon ? trayIconRect(*m_icon) : QRect();
}

void TrayItem::syncToolTip()
{
    const QString text = ViewText::trayTooltip(m_context->devices.devices());
    if (m_icon)
        m_icon->setToolTip(text);
    if (m_item)
        m_item->setToolTip(text);
}

void TrayItem::syncAlert()
{
    const bool alert = !m_context->engine.issues().isEmpty();
    if (alert == m_alert)
        return;
    m_alert = alert;
    redraw();
}

void TrayItem::syncColour()
{
    m_colourPending = false;
    QColor colour;
    if (const auto asked = trayForeground())
        colour = *asked;
    else if (const auto background = m_icon ? trayBackground(*m_icon) : std::nullopt)
        colour = TrayIcon::colourOn(*background);
    // A tray of D-Bus items tells nothing of its colours, and the desktop's light or dark
    // preference is not the bar's (GNOME's top bar is dark in both): the outlined mark, named
    // as the symbolic icon that such hosts recolour to their bar.
    if (colour == m_colour)
        return;
    m_colour = colour;
    redraw();
}

void TrayItem::redraw()
{
    if (m_icon)
        m_icon->setIcon(TrayIcon::image(m_alert, m_colour));
    if (m_item)
        m_item->setAlert(m_alert);
}

bool TrayItem::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && watched->inherits("QSystemTrayIconSys")
        && !m_colourPending) {
        // Once the host has placed it: a docking moves and resizes it several times.
        m_colourPending = true;
        QMetaObject::invokeMethod(this, &TrayItem::syncColour, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace calmport
