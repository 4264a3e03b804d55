#pragma once

#include "view_context.h"

#include <QMenu>

#include <functional>

namespace calmport {

// The panel's content as a menu, for tray hosts that only show menus: the status and its
// Fix entries, the update, the devices, the manual fixes, the last result, then
// "Open Calmport..." and "Quit". The same four settings choose the sections.
class TrayMenu : public QMenu
{
    Q_OBJECT
public:
    TrayMenu(const ViewContext &context, std::function<void()> openMainWindow, QWidget *parent = nullptr);

private:
    void scheduleRebuild();
    void rebuild();
    void addStatus();
    void addUpdate();
    void addDevices();
    void addActions();
    void addLastResult();
    QAction *addNote(const QString &text, const QIcon &icon = {});

    ViewContext m_context;
    Engine &m_engine;
    std::function<void()> m_openMainWindow;
    bool m_rebuildPending = false;
};

} // namespace calmport
