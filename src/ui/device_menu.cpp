/*
 * Fills a device's popup menu and runs the button that opens it. The menu keeps only the device's
 * address: each fill looks up the current row, copies it and builds actions that hand the choice
 * to the device manager through detach. While the manager is busy with any device, those actions
 * are disabled. The button takes its visibility and enabled state from the row passed to
 * showState.
 */
#include "device_menu.h"

#include "devices/device_manager.h"

#include "core/detach.h"

#include <QActionGroup>
#include <QKeyEvent>

#include <algorithm>

namespace calmport {

DeviceMenu::DeviceMenu(DeviceManager &devices, QString address, QWidget *parent)
    : QMenu(parent)
    , m_devices(devices)
    , m_address(std::move(address))
{
    // aboutToShow comes before the menu appears, so the new actions are the ones shown. The direct
    // call below gives the menu its actions before it is first opened.
    connect(this, &QMenu::aboutToShow, this, &DeviceMenu::fill);
    fill();
}

void DeviceMenu::fill()
{
    // Cleared before the lookup, so a device that has gone or disconnected leaves an empty menu
    // rather than old actions.
    clear();
    const QList<DeviceRow> devices = m_devices.devices();
    const auto found = std::ranges::find(devices, m_address, &DeviceRow::address);
    if (found == devices.end() || !offers(*found))
        return;
    // A copy, because the handlers below run after the local list is gone; they act on the device
    // as it was at this fill.
    const DeviceRow row = *found;
    setAccessibleName(row.name);
    const bool busy = m_devices.busyDevice().has_value();
    DeviceManager *manager = &m_devices;

    auto *modes = new QActionGroup(this);
    // Picking the ticked profile again does not untick it, but still triggers its action and so
    // asks the manager for that profile once more.
    modes->setExclusive(true);
    for (const HeadsetProfile &profile : row.profiles) {
        QAction *action = addAction(profile.label);
        action->setObjectName(profile.name);
        action->setCheckable(true);
        action->setChecked(profile.active);
        action->setEnabled(!busy);
        modes->addAction(action);
        connect(action, &QAction::triggered, manager, [manager, card = row.card, name = profile.name] { detach(manager->chooseHeadsetProfile(card, name)); });
    }
    if (!row.profiles.isEmpty()) {
        addChoices(row, busy);
        addSeparator();
    }
    if (!row.sink.isEmpty() && !row.isDefaultSink) {
        QAction *play = addAction(QStringLiteral("Play on this device"));
        play->setObjectName(QStringLiteral("playHere"));
        play->setEnabled(!busy);
        connect(play, &QAction::triggered, manager, [manager, row] { detach(manager->playOn(row)); });
    }
    QAction *reconnect = addAction(QStringLiteral("Reconnect"));
    reconnect->setObjectName(QStringLiteral("reconnect"));
    reconnect->setEnabled(!busy);
    connect(reconnect, &QAction::triggered, manager, [manager, row] { detach(manager->reconnectDevice(row)); });
}

// Both choices need a high quality profile on the card; without one this adds nothing. The first
// such profile in the list is the one switched to.
void DeviceMenu::addChoices(const DeviceRow &row, bool busy)
{
    DeviceManager *manager = &m_devices;
    const auto active = std::ranges::find_if(row.profiles, &HeadsetProfile::active);
    const auto high = std::ranges::find_if(row.profiles, [](const HeadsetProfile &profile) { return isHighQuality(profileKind(profile.name)); });
    // The chosen mode alone is not enough: with call mode chosen but a high quality profile
    // active, there is nothing to switch back from. The end check must come before active is
    // dereferenced.
    const bool inChosenCall = row.chosenMode == HeadsetMode::CallMode && active != row.profiles.end()
                              && profileKind(active->name) == ProfileKind::HeadsetHandsFree;
    if (inChosenCall && high != row.profiles.end()) {
        QAction *back = addAction(QStringLiteral("Switch to high quality"));
        back->setObjectName(QStringLiteral("switchToHighQuality"));
        back->setEnabled(!busy);
        connect(back, &QAction::triggered, manager, [manager, card = row.card, name = high->name] { detach(manager->chooseHeadsetProfile(card, name)); });
    }
    if (high == row.profiles.end())
        return;
    QAction *keep = addAction(QStringLiteral("Keep in high quality"));
    keep->setObjectName(QStringLiteral("keepHighQuality"));
    keep->setCheckable(true);
    // Ticked before toggled is connected; the other way round, each fill with the choice on would
    // call keepInHighQuality by itself.
    keep->setChecked(row.chosenMode == HeadsetMode::KeepHighQuality);
    keep->setEnabled(!busy);
    keep->setToolTip(QStringLiteral("Calls use the built-in microphone"));
    connect(keep, &QAction::toggled, manager, [manager, row](bool on) { detach(manager->keepInHighQuality(row, on)); });
}

DeviceMenuButton::DeviceMenuButton(DeviceManager &devices, const DeviceRow &row, const QString &text, QWidget *parent)
    : QToolButton(parent)
    , m_menu(new DeviceMenu(devices, row.address, this))
{
    setText(text);
    setMenu(m_menu);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Tab reaches the button, but a click on it does not take the focus from elsewhere.
    setFocusPolicy(Qt::TabFocus);
    setObjectName(QStringLiteral("deviceMenu"));
    showState(row, false);
}

void DeviceMenuButton::showState(const DeviceRow &row, bool busy)
{
    setAccessibleName(QStringLiteral("Options for ") + row.name);
    setToolTip(QStringLiteral("Mode, output and reconnect"));
    setVisible(DeviceMenu::offers(row));
    setEnabled(!busy);
}

void DeviceMenuButton::keyPressEvent(QKeyEvent *event)
{
    // Space already presses a tool button; Enter opens the menu as well.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Returns only once the menu has closed. Skipping the base class leaves the key accepted,
        // so it does not go on to the parent widget.
        showMenu();
        return;
    }
    QToolButton::keyPressEvent(event);
}

} // namespace calmport
