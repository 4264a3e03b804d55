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

class StatusNotifierItem;
class TrayMenu;

// The tray icon (its alert form while problems are detected), the panel it opens on a
// click and the same content as a context menu for hosts that only show menus. A host of D-Bus
// items gets Calmport's own StatusNotifierItem; an XEmbed tray, Qt's tray icon.
class TrayItem : public QObject
{
    Q_OBJECT
public:
    // Opens the main window, focused with the activation token a tray host passed (empty when
    // none came).
    using OpenMainWindow = std::function<void(const QString &activationToken)>;

    // Shows the icon at once, in its calm form, when a tray host is there, so the host takes it
    // while the rest of the program is still being made; otherwise as soon as one comes.
    explicit TrayItem(OpenMainWindow openMainWindow, QObject *parent = nullptr);
    ~TrayItem() override;

    // Calls `then` once the tray host has taken the icon, so what comes next does not compete
    // with it; after `patience` at most, and at once when there is nothing to wait for.
    void whenDocked(std::chrono::milliseconds patience, std::function<void()> then);

    // Ties the icon to the engine: its alert form, the panel and the menu.
    void attach(const ViewContext &context);

    // The icon in an XEmbed tray, once one has been there; null before and for D-Bus items.
    QSystemTrayIcon *icon() const { return m_icon.get(); }
    // The D-Bus item, once a host of them has been there; null before and in an XEmbed tray.
    StatusNotifierItem *item() const { return m_item.get(); }
    const TrayHost &host() const { return m_host; }
    bool showsAlert() const { return m_alert; }
    // The icon's place on screen; empty when the host does not tell.
    QRect iconRect() const;
    // The panel, once a click has made it.
    MenuPanel *panel() const { return m_panel; }

    // Opens the panel beside the icon, or at `point` when the host gives no geometry, focused
    // with the host's activation `token` where one came; a second click closes it.
    void togglePanel(const QPoint &point, const QString &token = {});

    // What a click on the icon does: the panel where a window can be placed at the icon,
    // otherwise the main window.
    void activate(const QPoint &point, const QString &token = {});
    // GNOME's Wayland session places every client window itself and offers no layer shell:
    // no panel of a client can sit by the icon there.
    static bool panelCanSitByTheIcon();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Made only once a host is there, of the kind it takes, and kept for the process. Once
    // made, it follows a host that restarts (the watcher's name coming back, the tray
    // selection's new owner).
    void makeIcon();
    void makeItem();
    void openMainWindow();
    void syncAlert();
    void syncToolTip();
    void syncColour();
    void redraw();

    std::optional<ViewContext> m_context;
    OpenMainWindow m_openMainWindow;
    TrayHost m_host;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<StatusNotifierItem> m_item;
    // whenDocked's call, kept until the icon is made.
    std::function<void()> m_whenMade;
    std::chrono::milliseconds m_dockPatience{0};
    std::unique_ptr<TrayMenu> m_menu;
    QPointer<MenuPanel> m_panel;
    bool m_alert = false;
    // The mark's colour for the tray it is on; invalid for the outlined mark that shows on any.
    QColor m_colour;
    bool m_colourPending = false;
};

} // namespace calmport
