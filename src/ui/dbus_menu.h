#pragma once

#include "tray_dbus_types.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <optional>

class QAction;
class QIcon;
class QMenu;

namespace calmport {

// A QMenu as com.canonical.dbusmenu sees it: the menu is entry 0, each of its actions an entry
// whose id stays the same while the action lives, so a host with the menu open changes that
// entry in place. Follows the menu's actions as they come, change and go, and tells in one
// signal per turn of the event loop.
class DBusMenu : public QObject
{
    Q_OBJECT
public:
    // Without a menu, entry 0 alone, until one is set.
    explicit DBusMenu(QMenu *menu = nullptr, QObject *parent = nullptr);
    void setMenu(QMenu *menu);

    uint revision() const { return m_revision; }
    bool knows(int id) const;
    // How many entries there are, the menu itself included.
    qsizetype size() const { return m_ids.size() + 1; }
    // Entry `id` with its children down to `depth` levels (-1: all), with the properties named
    // (all when none are); none for an unknown id.
    std::optional<MenuLayoutItem> layout(int id, int depth, const QStringList &names) const;
    std::optional<QVariantMap> properties(int id, const QStringList &names = {}) const;
    // An event from the host: "clicked" runs the entry's action from the event loop. False for
    // an unknown id.
    bool event(int id, const QString &eventId);
    // The host is about to show entry `id`: the menu refreshes as it does before it shows,
    // once in a turn of the event loop however often it is asked.
    bool aboutToShow(int id);

Q_SIGNALS:
    void layoutUpdated(uint revision, int parent);
    void propertiesUpdated(const calmport::MenuItemPropertiesList &updated, const calmport::MenuItemPropertyNamesList &removed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *action(int id) const;
    QByteArray png(const QIcon &icon) const;
    QVariantMap allProperties(int id) const;
    void schedule();
    void publish();

    QPointer<QMenu> m_menu;
    QHash<QAction *, int> m_ids;
    QHash<int, QAction *> m_actions;
    // Removed in this turn: back within it, an action was only moved. Never dereferenced.
    QHash<QAction *, int> m_leaving;
    int m_nextId = 1;
    uint m_revision = 1;
    // What the host was last told of each entry, and what changed since.
    QHash<int, QVariantMap> m_told;
    QSet<int> m_changed;
    bool m_layoutChanged = false;
    bool m_publishPending = false;
    bool m_shownThisTurn = false;
    // Each icon's PNG by its cache key: a host asks for the same icons again and again.
    mutable QHash<qint64, QByteArray> m_png;
};

// A menu text as dbusmenu writes it: '_' marks the mnemonic, where Qt writes '&'.
QString dbusMenuLabel(const QString &text);

} // namespace calmport
