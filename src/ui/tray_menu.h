#pragma once

#include "view_context.h"

#include <QHash>
#include <QMenu>

#include <functional>
#include <vector>

namespace calmport {

// The panel's content as a menu, for tray hosts that only show menus: the status and its
// Fix entries, the update, the devices, the manual fixes, the last result, then
// "Open Calmport…" and "Quit". The same four settings choose the sections. The entries change
// in place: a menu whose actions are cleared while it is shown closes on some trays. Each line
// keeps its action while it is there (a device's row, a problem's Fix), so a host that shows
// the menu itself over D-Bus changes that line, not whichever line now stands in its place.
class TrayMenu : public QMenu
{
    Q_OBJECT
public:
    TrayMenu(const ViewContext &context, std::function<void()> openMainWindow, QWidget *parent = nullptr);

private:
    // One line of the menu as it should be.
    struct Entry {
        QString key;
        QString text;
        QIcon icon;
        bool enabled = true;
        bool separator = false;
        QString toolTip;
        std::function<void()> run;
    };

    void scheduleRebuild();
    void rebuild();
    void apply(std::vector<Entry> entries);
    void run(const QString &key) const;
    void addStatus();
    void addUpdate();
    void addDevices();
    void addActions();
    void addLastResult();
    void addDivider(const QString &key);
    Entry &addEntry(const QString &key, const QString &text, std::function<void()> run, const QIcon &icon = {});
    void addNote(const QString &key, const QString &text, const QIcon &icon = {});

    ViewContext m_context;
    Engine &m_engine;
    std::function<void()> m_openMainWindow;
    bool m_rebuildPending = false;
    // The entries being made, then those the actions show.
    std::vector<Entry> m_making;
    std::vector<Entry> m_entries;
    QHash<QString, QAction *> m_actions;
};

} // namespace calmport
