/*
 * Presents a QMenu as numbered entries with property maps, the form in which a D-Bus menu client
 * asks for it. Queries are answered from the live menu, while an event filter notes added, removed
 * and changed actions. Those notes are gathered and published once from the event loop, as a new
 * layout revision, as property updates, or both. Id 0 stands for the menu itself; m_ids and
 * m_actions map actions to ids and back and must change together.
 */
#include "dbus_menu.h"

#include <QActionEvent>
#include <QBuffer>
#include <QMenu>

namespace calmport {

// Translates Qt's mnemonic marks to the menu protocol's, where an underscore marks the access key
// and a doubled one is literal: "&Open a_b && c" becomes "_Open a__b & c". A lone "&" at the very
// end is kept as it is.
QString dbusMenuLabel(const QString &text)
{
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'_')
            label += QStringLiteral("__");
        else if (c == u'&' && i + 1 < text.size())
            label += text.at(++i) == u'&' ? QStringLiteral("&") : QStringLiteral("_") + text.at(i);
        else
            label += c;
    }
    return label;
}

DBusMenu::DBusMenu(QMenu *menu, QObject *parent) : QObject(parent)
{
    setMenu(menu);
}

void DBusMenu::setMenu(QMenu *menu)
{
    if (m_menu)
        m_menu->removeEventFilter(this);
    m_menu = menu;
    // m_nextId is not reset with the tables, so an id a client still holds from the previous menu
    // does not come to mean a new entry.
    m_ids.clear();
    m_actions.clear();
    m_leaving.clear();
    m_png.clear();
    m_told.clear();
    m_changed.clear();
    if (!menu)
        return;
    for (QAction *action : menu->actions()) {
        m_actions.insert(m_nextId, action);
        m_ids.insert(action, m_nextId++);
    }
    // Records the starting properties that publish() compares against. This needs m_menu and both
    // id tables filled in first, since allProperties() looks the action up through them.
    for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it)
        m_told.insert(it.value(), allProperties(it.value()));
    menu->installEventFilter(this);
    m_layoutChanged = true;
    schedule();
}

bool DBusMenu::knows(int id) const
{
    return id == 0 || action(id);
}

QAction *DBusMenu::action(int id) const
{
    // Without the menu the stored action pointers may dangle, so no lookup is made and just id 0
    // remains known.
    return m_menu && id > 0 ? m_actions.value(id) : nullptr;
}

// Encoded images are kept by the icon's cache key, so repeated queries do not encode the same icon
// again.
QByteArray DBusMenu::png(const QIcon &icon) const
{
    if (const auto found = m_png.constFind(icon.cacheKey()); found != m_png.cend())
        return *found;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(16, 16).toImage().save(&buffer, "PNG");
    return *m_png.insert(icon.cacheKey(), bytes);
}

QVariantMap DBusMenu::allProperties(int id) const
{
    if (id == 0)
        return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    const QAction *entry = action(id);
    if (!entry)
        return {};
    if (entry->isSeparator())
        return {{QStringLiteral("type"), QStringLiteral("separator")}, {QStringLiteral("visible"), entry->isVisible()}};
    QVariantMap properties{{QStringLiteral("label"), dbusMenuLabel(entry->text())},
                           {QStringLiteral("enabled"), entry->isEnabled()},
                           {QStringLiteral("visible"), entry->isVisible()}};
    if (!entry->icon().isNull())
        properties.insert(QStringLiteral("icon-data"), png(entry->icon()));
    return properties;
}

// An unknown id gives nullopt, while a known id with unknown names gives an empty map. An empty
// name list asks for everything.
std::optional<QVariantMap> DBusMenu::properties(int id, const QStringList &names) const
{
    if (!knows(id))
        return std::nullopt;
    QVariantMap all = allProperties(id);
    if (names.isEmpty())
        return all;
    QVariantMap asked;
    for (const QString &name : names) {
        if (all.contains(name))
            asked.insert(name, all.value(name));
    }
    return asked;
}

std::optional<MenuLayoutItem> DBusMenu::layout(int id, int depth, const QStringList &names) const
{
    const auto own = properties(id, names);
    if (!own)
        return std::nullopt;
    MenuLayoutItem item{id, *own, {}};
    // Only the menu itself has children: its entries have no submenus.
    if (id == 0 && depth != 0 && m_menu) {
        // Depth 1 and a negative depth give the same result, as there is one level. The
        // dereference holds because m_ids.value() gives a recorded id or 0, and properties()
        // accepts both.
        for (QAction *entry : m_menu->actions())
            item.children.append(MenuLayoutItem{m_ids.value(entry), *properties(m_ids.value(entry), names), {}});
    }
    return item;
}

// The result says whether the id exists, not whether something ran: events other than "clicked"
// are accepted and ignored.
bool DBusMenu::event(int id, const QString &eventId)
{
    QAction *entry = action(id);
    if (!entry)
        return id == 0;
    // After the reply: what the entry does may take a while or open a window.
    if (eventId == QLatin1String("clicked"))
        QMetaObject::invokeMethod(entry, &QAction::trigger, Qt::QueuedConnection);
    return true;
}

bool DBusMenu::aboutToShow(int id)
{
    if (!knows(id))
        return false;
    // Repeated calls within one turn of the event loop emit the signal once; the queued call below
    // rearms it. The flag is set last in the condition, so a call for an ordinary entry does not
    // use up the turn.
    if (id != 0 || !m_menu || std::exchange(m_shownThisTurn, true))
        return true;
    QMetaObject::invokeMethod(this, [this] { m_shownThisTurn = false; }, Qt::QueuedConnection);
    Q_EMIT m_menu->aboutToShow();
    return true;
}

bool DBusMenu::eventFilter(QObject *watched, QEvent *event)
{
    // Only the menu is watched. Not read as a QMenu here: while it is being destroyed it no
    // longer is one, and its last events still come.
    if (!m_menu.isNull()) {
        switch (event->type()) {
        case QEvent::ActionAdded: {
            // An action moved within the menu is removed and added again: it keeps its id.
            QAction *added = static_cast<QActionEvent *>(event)->action();
            // take() gives 0 for an action that was not just removed, and 0 is no entry's id. An
            // action removed as 3 and added back before publish() is 3 again; after publish() it
            // gets a new id.
            const int kept = m_leaving.take(added);
            const int id = kept ? kept : m_nextId++;
            m_ids.insert(added, id);
            m_actions.insert(id, added);
            m_layoutChanged = true;
            schedule();
            break;
        }
        case QEvent::ActionRemoved: {
            QAction *removed = static_cast<QActionEvent *>(event)->action();
            if (const int id = m_ids.take(removed)) {
                m_actions.remove(id);
                // The pointer serves purely as a key here and is not followed, since the removed
                // action may be on its way to deletion.
                m_leaving.insert(removed, id);
            }
            m_layoutChanged = true;
            schedule();
            break;
        }
        case QEvent::ActionChanged:
            if (const int id = m_ids.value(static_cast<QActionEvent *>(event)->action())) {
                m_changed.insert(id);
                schedule();
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenu::schedule()
{
    // A burst of changes leads to one queued publish(), which sees the final state.
    if (std::exchange(m_publishPending, true))
        return;
    QMetaObject::invokeMethod(this, &DBusMenu::publish, Qt::QueuedConnection);
}

void DBusMenu::publish()
{
    // Cleared before the signals go out, so a change made by one of their receivers can schedule
    // another round.
    m_publishPending = false;
    if (!m_menu)
        return;
    // Actions still listed here did not come back, so their ids are retired.
    for (const int id : std::as_const(m_leaving)) {
        m_told.remove(id);
        m_changed.remove(id);
    }
    m_leaving.clear();
    const QList<QAction *> shown = m_menu->actions();
    MenuItemPropertiesList updated;
    MenuItemPropertyNamesList removed;
    for (const int id : std::as_const(m_changed)) {
        const QVariantMap now = allProperties(id);
        const QVariantMap before = m_told.value(id);
        // An entry changed and then changed back between two rounds is not announced.
        if (now == before)
            continue;
        // The whole map is sent, not just the differences. Properties that vanished are named
        // separately: an entry that loses its icon reports "icon-data" as removed.
        updated.append({id, now});
        QStringList gone;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!now.contains(it.key()))
                gone.append(it.key());
        }
        if (!gone.isEmpty())
            removed.append({id, gone});
        m_told.insert(id, now);
    }
    m_changed.clear();
    // Icons no entry shows any more.
    if (m_png.size() > shown.size()) {
        // Runs when there are more images than entries, so a few stale ones may stay but the cache
        // does not outgrow the menu for long.
        QSet<qint64> used;
        for (const QAction *entry : shown)
            used.insert(entry->icon().cacheKey());
        m_png.removeIf([&](const auto &it) { return !used.contains(it.key()); });
    }
    if (std::exchange(m_layoutChanged, false)) {
        // Gives newly added entries their baseline, so the next round compares them with what the
        // menu holds now.
        for (QAction *entry : shown)
            m_told.insert(m_ids.value(entry), allProperties(m_ids.value(entry)));
        Q_EMIT layoutUpdated(++m_revision, 0);
    }
    if (!updated.isEmpty() || !removed.isEmpty())
        Q_EMIT propertiesUpdated(updated, removed);
}

} // namespace calmport
