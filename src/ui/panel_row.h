#pragma once

#include "devices/device_row.h"

#include <QAbstractButton>

class QLabel;

namespace calmport {

class DeviceMenuButton;
class ElidedLabel;
class DeviceManager;
class StatusDot;

// One paired device in the panel: the whole row is a plain button that connects or
// disconnects it. Dot, name (cut when long), and at the right "Working...", "Connected" or a
// "Connect" capsule, and for a connected device the button of its menu.
class PanelRow : public QAbstractButton
{
    Q_OBJECT
public:
    PanelRow(const DeviceRow &row, bool busy, QWidget *parent = nullptr);

    // Shows a newer state of the same device in place, so focus and a press stay.
    void showState(const DeviceRow &row, bool busy);
    const DeviceRow &device() const { return m_device; }
    // What the row showed when the press now ending began: what a click acts on.
    const DeviceRow &pressedDevice() const { return m_pressedDevice; }
    QString stateText() const;
    // Adds the button of the device's menu at the right end (shown while it offers something).
    void addMenu(DeviceManager &devices);
    DeviceMenuButton *menuButton() const { return m_menu; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DeviceRow m_device;
    DeviceRow m_pressedDevice;
    bool m_busy;
    StatusDot *m_dot;
    ElidedLabel *m_name;
    QLabel *m_state;
    DeviceMenuButton *m_menu = nullptr;
};

} // namespace calmport
