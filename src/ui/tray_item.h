#pragma once

#include "menu_panel.h"
#include "tray_host.h"
#include "view_context.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace calmport {

class TrayMenu;

// The tray icon (its alert form while problems are detected), the panel it opens on a
// click and the same content as a context menu for hosts that only show menus.
class TrayItem : public QObject
{
    Q_OBJECT
public:
    // Shows the icon at once, in its calm form, when a tray host is there, so the host takes it
    // while the rest of the program is still being made; otherwise as soon as one comes.
    explicit TrayItem(std::function<void()> openMainWindow, QObject *parent = nullptr);
    ~TrayItem() override;

    // Calls `then` once the tray host has taken the icon, so what comes next does not compete
    // with it; after `patience` at most, and at once when there is nothing to wait for.
    void whenDocked(std::chrono::milliseconds patience, std::function<void()> then);

    // Ties the icon to the engine: its alert form, the panel and the menu.
    void attach(const ViewContext &context);

    // The icon, once a tray host has been there; null before.
    QSystemTrayIcon *icon() const { return m_icon.get(); }
    const TrayHost &host() const { return m_host; }
    bool showsAlert() const { return m_alert; }
    // The icon's place on screen; empty when the host does not tell.
    QRect iconRect() const;
    // The panel, once a click has made it.
    MenuPanel *panel() const { return m_panel; }

    // Opens the panel beside the icon, or at `point` when the host gives no geometry; a
    // second click closes it.
    void togglePanel(const QPoint &point);

    // What a click on the icon does: the panel where a window can be placed at the icon,
    // otherwise the main window.
    void activate(const QPoint &point);
    // GNOME's Wayland session places every client window itself and offers no layer shell:
    // no panel of a client can sit by the icon there.
    static bool panelCanSitByTheIcon();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Made only once a host is there: Qt chooses between a D-Bus item and an X11 tray icon
    // when the first icon is made, and keeps that choice for the process. Once made, Qt
    // follows a host that restarts (the watcher's name coming back, the tray selection's
    // new owner) by itself.
    void makeIcon();
    void syncAlert();
    void syncToolTip();
    void syncColour();
    void redraw();

    std::optional<ViewContext> m_context;
    std::function<void()> m_openMainWindow;
    TrayHost m_host;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<TrayMenu> m_menu;
    QPointer<MenuPanel> m_panel;
    bool m_alert = false;
    // The mark's colour for the tray it is on; invalid for the outlined mark that shows on any.
    QColor m_colour;
    bool m_colourPending = false;
};

} // namespace calmport
