#include "devices_tab.h"

#include "discard.h"
#include "labels.h"
#include "platform_texts.h"
#include "status_dot.h"
#include "theme.h"

#include "engine/engine.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace calmport {
namespace {

QString buttonText(const Peer &peer, bool busy)
{
    if (busy)
        return QStringLiteral("Working...");
    return peer.connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
}

} // namespace

DevicesTab::DevicesTab(Engine &engine, QWidget *parent)
    : FormPage(parent)
    , m_engine(engine)
    , m_devices(addSection(QStringLiteral("Paired devices"), PlatformTexts::autoConnectFooter)->group())
{
    FormGroup *refresh = addSection()->group();
    auto *button = new QPushButton(QStringLiteral("Refresh list"), refresh);
    Engine *target = &m_engine;
    connect(button, &QAbstractButton::clicked, target, [target] { target->refreshDevices(); });
    refresh->addButton(button);

    for (auto signal : {&Engine::devicesChanged, &Engine::busyDeviceChanged, &Engine::favoritesChanged})
        connect(&m_engine, signal, this, &DevicesTab::rebuild);
    rebuild();
}

void DevicesTab::showEvent(QShowEvent *event)
{
    FormPage::showEvent(event);
    if (!event->spontaneous())
        m_engine.refreshDevices();
}

void DevicesTab::rebuild()
{
    for (QWidget *row : std::as_const(m_rows))
        discard(row);
    m_rows.clear();
    const QList<Peer> devices = m_engine.devices();
    if (devices.isEmpty()) {
        auto *hint = new QLabel(PlatformTexts::noPairedDevices, m_devices);
        hint->setFont(Theme::body());
        hint->setWordWrap(true);
        Theme::makeSecondary(hint);
        auto *row = new QWidget(m_devices);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(hint);
        m_devices->addRow(row);
        m_rows.append(row);
        return;
    }
    const auto busy = m_engine.busyDevice();
    const QSet<QString> favorites = m_engine.favorites();
    Engine *engine = &m_engine;
    for (const Peer &peer : devices) {
        auto *row = new QWidget(m_devices);
        row->setObjectName(peer.address);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(new StatusDot(StatusDot::forDevice(peer.connected, palette()), row));
        auto *name = new ElidedLabel(peer.name, row);
        name->setFont(Theme::body());
        layout->addWidget(name, 1);
        auto *autoConnect = new QCheckBox(QStringLiteral("Auto-connect"), row);
        autoConnect->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        autoConnect->setChecked(favorites.contains(peer.address));
        connect(autoConnect, &QAbstractButton::clicked, engine, [engine, address = peer.address] { engine->toggleFavorite(address); });
        layout->addWidget(autoConnect);
        auto *toggle = new QPushButton(buttonText(peer, busy == peer.address), row);
        toggle->setFixedWidth(96);
        toggle->setEnabled(!busy);
        connect(toggle, &QAbstractButton::clicked, engine, [engine, peer] { engine->toggleConnection(peer); });
        layout->addWidget(toggle);
        m_devices->addRow(row);
        m_rows.append(row);
    }
}

} // namespace calmport
