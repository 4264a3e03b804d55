#pragma once

#include "bluetooth/peer.h"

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
class DeviceRow : public QAbstractButton
{
    Q_OBJECT
public:
    DeviceRow(const Peer &peer, bool busy, QWidget *parent = nullptr);

    // Shows a newer state of the same device in place, so focus and a press stay.
    void showState(const Peer &peer, bool busy);
    const Peer &peer() const { return m_peer; }
    // What the row showed when the press now ending began: what a click acts on.
    const Peer &pressedPeer() const { return m_pressedPeer; }
    QString stateText() const;
    // Adds the button of the device's menu at the right end (shown while it offers something).
    void addMenu(DeviceManager &devices);
    DeviceMenuButton *menuButton() const { return m_menu; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Peer m_peer;
    Peer m_pressedPeer;
    bool m_busy;
    StatusDot *m_dot;
    ElidedLabel *m_name;
    QLabel *m_state;
    DeviceMenuButton *m_menu = nullptr;
};

} // namespace calmport
