/*
 * Declares the interface a tray host sees. The properties have READ accessors alone, so a host can
 * look but not set, and what can change is fetched from the item at each read. Since the item
 * exports all slots, signals and properties, the names and argument types here are the wire
 * interface itself.
 */
#pragma once

#include "tray_dbus_types.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>

namespace calmport {

class StatusNotifierItem;

// org.kde.StatusNotifierItem over D-Bus for a StatusNotifierItem: its properties, the host's
// calls and the New* signals as the item changes.
class StatusNotifierAdaptor : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(calmport::IconPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ overlayIconName)
    Q_PROPERTY(calmport::IconPixmapList OverlayIconPixmap READ overlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ attentionIconName)
    Q_PROPERTY(calmport::IconPixmapList AttentionIconPixmap READ attentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ attentionMovieName)
    Q_PROPERTY(calmport::ItemToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    explicit StatusNotifierAdaptor(StatusNotifierItem &item, QObject *parent = nullptr);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("calmport"); }
    QString title() const { return QStringLiteral("Calmport"); }
    QString status() const;
    int windowId() const { return 0; }
    QString iconName() const;
    QString iconThemePath() const;
    IconPixmapList iconPixmap() const;
    // Overlay icon, overlay pixmaps and movie stay empty, since the alert is a form of the main
    // icon.
    QString overlayIconName() const { return {}; }
    IconPixmapList overlayIconPixmap() const { return {}; }
    QString attentionIconName() const;
    IconPixmapList attentionIconPixmap() const;
    QString attentionMovieName() const { return {}; }
    ItemToolTip toolTip() const;
    // False leaves a plain click to Activate; true would tell the host that the item offers only
    // its menu.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);
    void ProvideXdgActivationToken(const QString &token);

Q_SIGNALS:
    // Title, status, overlay icon and menu path are constants here, so their signals have no
    // occasion; the adaptor sends NewIcon, NewIconThemePath and NewToolTip.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);
    void NewIconThemePath(const QString &iconThemePath);
    void NewMenu();

private:
    // Not owned: the item holds this adaptor in a unique_ptr, so the reference stays valid for the
    // adaptor's life.
    StatusNotifierItem &m_item;
};

} // namespace calmport
