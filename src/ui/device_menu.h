#pragma once

#include "devices/device_row.h"

#include <QMenu>
#include <QToolButton>

namespace calmport {

class DeviceManager;

// What can be done with a connected device besides disconnecting it: its card's profiles, the
// active one ticked ("High quality · SBC-XQ", "Call mode · mSBC", "Off"), "Switch to high
// quality" when it is in the call mode its owner chose, "Keep in high quality", "Play on this
// device" when it is not the default output, and "Reconnect". Filled each time it opens from the
// device manager's newest view of the device.
class DeviceMenu : public QMenu
{
    Q_OBJECT
public:
    DeviceMenu(DeviceManager &devices, QString address, QWidget *parent = nullptr);

    // Whether the menu has anything for the device in this state.
    static bool offers(const DeviceRow &row) { return row.connected; }

private:
    void fill();
    // What the owner may pick for the headset besides a profile.
    void addChoices(const DeviceRow &row, bool busy);

    DeviceManager &m_devices;
    QString m_address;
};

// The button that opens a device's menu, with the pointer or with Enter or Space.
class DeviceMenuButton : public QToolButton
{
    Q_OBJECT
public:
    DeviceMenuButton(DeviceManager &devices, const DeviceRow &row, const QString &text, QWidget *parent = nullptr);

    void showState(const DeviceRow &row, bool busy);
    DeviceMenu *deviceMenu() const { return m_menu; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    DeviceMenu *m_menu;
};

} // namespace calmport
