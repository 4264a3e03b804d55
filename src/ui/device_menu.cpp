#include "device_menu.h"

#include "engine/engine.h"

#include "core/detach.h"

#include <QActionGroup>
#include <QKeyEvent>

#include <algorithm>

namespace calmport {

DeviceMenu::DeviceMenu(Engine &engine, QString address, QWidget *parent)
    : QMenu(parent)
    , m_engine(engine)
    , m_address(std::move(address))
{
    connect(this, &QMenu::aboutToShow, this, &DeviceMenu::fill);
    fill();
}

void DeviceMenu::fill()
{
    clear();
    const QList<Peer> devices = m_engine.devices();
    const auto found = std::ranges::find(devices, m_address, &Peer::address);
    if (found == devices.end() || !offers(*found))
        return;
    const Peer peer = *found;
    setAccessibleName(peer.name);
    const bool busy = m_engine.busyDevice().has_value();
    Engine *engine = &m_engine;

    auto *modes = new QActionGroup(this);
    modes->setExclusive(true);
    for (const HeadsetProfile &profile : peer.profiles) {
        QAction *action = addAction(profile.label);
        action->setObjectName(profile.name);
        action->setCheckable(true);
        action->setChecked(profile.active);
        action->setEnabled(!busy);
        modes->addAction(action);
        connect(action, &QAction::triggered, engine, [engine, card = peer.card, name = profile.name] { detach(engine->chooseHeadsetProfile(card, name)); });
    }
    if (!peer.profiles.isEmpty())
        addSeparator();
    if (!peer.sink.isEmpty() && !peer.isDefaultSink) {
        QAction *play = addAction(QStringLiteral("Play on this device"));
        play->setObjectName(QStringLiteral("playHere"));
        play->setEnabled(!busy);
        connect(play, &QAction::triggered, engine, [engine, peer] { detach(engine->playOn(peer)); });
    }
    QAction *reconnect = addAction(QStringLiteral("Reconnect"));
    reconnect->setObjectName(QStringLiteral("reconnect"));
    reconnect->setEnabled(!busy);
    connect(reconnect, &QAction::triggered, engine, [engine, peer] { detach(engine->reconnectDevice(peer)); });
}

DeviceMenuButton::DeviceMenuButton(Engine &engine, const Peer &peer, const QString &text, QWidget *parent)
    : QToolButton(parent)
    , m_menu(new DeviceMenu(engine, peer.address, this))
{
    setText(text);
    setMenu(m_menu);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFocusPolicy(Qt::TabFocus);
    setObjectName(QStringLiteral("deviceMenu"));
    showState(peer, false);
}

void DeviceMenuButton::showState(const Peer &peer, bool busy)
{
    setAccessibleName(QStringLiteral("Options for ") + peer.name);
    setToolTip(QStringLiteral("Mode, output and reconnect"));
    setVisible(DeviceMenu::offers(peer));
    setEnabled(!busy);
}

void DeviceMenuButton::keyPressEvent(QKeyEvent *event)
{
    // Space already presses a tool button; Enter opens the menu as well.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        showMenu();
        return;
    }
    QToolButton::keyPressEvent(event);
}

} // namespace calmport
