#include "devices_tab.h"

#include "device_menu.h"
#include "discard.h"
#include "hold_still.h"
#include "labels.h"
#include "platform_texts.h"
#include "status_dot.h"
#include "theme.h"
#include "view_texts.h"

#include "devices/device_manager.h"

#include "core/detach.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

namespace calmport {
namespace {

QString buttonText(const DeviceRow &device, bool busy)
{
    if (busy)
        return QStringLiteral("Working...");
    return device.connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
}

// One paired device: dot, name, mode, "Auto-connect", the menu of a connected device and the
// connect or disconnect button. A newer state of the same device is shown in place.
class DeviceTabRow : public QWidget
{
public:
    DeviceTabRow(DeviceManager &devices, const DeviceRow &device, HoldStill *hold, QWidget *parent)
        : QWidget(parent)
        , m_device(device)
        , m_dot(new StatusDot(QColor(), this))
        , m_name(new ElidedLabel(QString(), this))
        , m_mode(new QLabel(this))
        , m_autoConnect(new QCheckBox(QStringLiteral("Auto-connect"), this))
        , m_menu(new DeviceMenuButton(devices, device, QStringLiteral("Options"), this))
        , m_toggle(new QPushButton(this))
    {
        setObjectName(device.address);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(m_dot);
        m_name->setFont(Theme::body());
        layout->addWidget(m_name, 1);
        m_mode->setObjectName(QStringLiteral("mode"));
        m_mode->setFont(Theme::caption());
        Theme::makeSecondary(m_mode);
        layout->addWidget(m_mode);
        m_autoConnect->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(m_autoConnect);
        // Hidden for a device that is not connected, keeping its place so the columns line up.
        QSizePolicy keep = m_menu->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        m_menu->setSizePolicy(keep);
        layout->addWidget(m_menu);
        m_toggle->setFixedWidth(96);
        layout->addWidget(m_toggle);
        DeviceManager *target = &devices;
        connect(m_autoConnect, &QAbstractButton::clicked, target, [target, address = device.address] { target->toggleFavorite(address); });
        // The device as the row showed it when the press began, whatever came in between.
        connect(m_toggle, &QAbstractButton::pressed, this, [this] { m_pressedDevice = m_device; });
        connect(m_toggle, &QAbstractButton::clicked, target, [target, this] { detach(target->toggleConnection(m_pressedDevice)); });
        new SinglePress(m_toggle, hold);
    }

    const QString &address() const { return m_device.address; }
    QAbstractButton *toggle() const { return m_toggle; }

    void showState(const DeviceRow &device, const std::optional<QString> &busy, bool favourite)
    {
        m_device = device;
        m_dot->setColor(StatusDot::forDevice(device.connected, palette()));
        m_name->setText(ViewText::deviceLabel(device));
        // What a connected headset is doing, as the sound server reports it.
        const QString mode = device.connected ? device.mode : QString();
        m_mode->setText(mode);
        m_mode->setVisible(!mode.isEmpty());
        setToolTip(mode);
        m_autoConnect->setChecked(favourite);
        m_menu->showState(device, busy.has_value());
        m_toggle->setText(buttonText(device, busy == device.address));
        m_toggle->setEnabled(!busy);
        // Each control names its device to screen readers.
        m_toggle->setAccessibleName(busy == device.address ? device.name + QStringLiteral(": working") : m_toggle->text() + u' ' + device.name);
        m_autoConnect->setAccessibleName(QStringLiteral("Auto-connect ") + device.name);
    }

private:
    DeviceRow m_device;
    DeviceRow m_pressedDevice;
    StatusDot *m_dot;
    ElidedLabel *m_name;
    QLabel *m_mode;
    QCheckBox *m_autoConnect;
    DeviceMenuButton *m_menu;
    QPushButton *m_toggle;
};

} // namespace

DevicesTab::DevicesTab(DeviceManager &manager, QWidget *parent)
    : FormPage(parent)
    , m_manager(manager)
    , m_devices(addSection(QStringLiteral("Paired devices"), PlatformTexts::autoConnectFooter)->group())
    , m_hold(new HoldStill(m_devices))
{
    connect(m_hold, &HoldStill::released, this, &DevicesTab::sync);
    FormGroup *refresh = addSection()->group();
    auto *button = new QPushButton(QStringLiteral("Refresh list"), refresh);
    DeviceManager *target = &m_manager;
    connect(button, &QAbstractButton::clicked, target, [target] { target->refreshDevices(); });
    refresh->addButton(button);

    for (auto signal : {&DeviceManager::devicesChanged, &DeviceManager::busyDeviceChanged, &DeviceManager::favoritesChanged})
        connect(&m_manager, signal, this, &DevicesTab::sync);
    sync();
}

void DevicesTab::showEvent(QShowEvent *event)
{
    FormPage::showEvent(event);
    if (!event->spontaneous())
        m_manager.refreshDevices();
}

void DevicesTab::sync()
{
    const QList<DeviceRow> devices = m_manager.devices();
    QStringList addresses;
    for (const DeviceRow &device : devices)
        addresses.append(device.address);
    const auto busy = m_manager.busyDevice();
    const QSet<QString> favorites = m_manager.favorites();
    // While the person aims at the list, its rows stay where they are and show their devices'
    // new states in place; a new order or set of devices waits until the pointer leaves, and
    // until a button held down is let go, so the release lands on the row pressed.
    // Rows are device rows whenever devices were shown.
    const bool pressed = !m_addresses.isEmpty() && std::any_of(m_rows.cbegin(), m_rows.cend(), [](QWidget *row) {
        return static_cast<DeviceTabRow *>(row)->toggle()->isDown();
    });
    if (addresses != m_addresses && !m_addresses.isEmpty() && (m_hold->isHeld() || pressed)) {
        for (QWidget *row : std::as_const(m_rows)) {
            auto *shown = static_cast<DeviceTabRow *>(row);
            const qsizetype at = addresses.indexOf(shown->address());
            if (at >= 0)
                shown->showState(devices[at], busy, favorites.contains(shown->address()));
        }
        return;
    }
    // Rows are made again only for another list of devices; a re-read that finds the same
    // ones keeps the focus and a pressed button where they are.
    if (addresses != m_addresses || m_rows.isEmpty())
        rebuild(devices);
    m_addresses = addresses;
    for (qsizetype i = 0; i < devices.size(); ++i)
        static_cast<DeviceTabRow *>(m_rows[i])->showState(devices[i], busy, favorites.contains(devices[i].address));
}

void DevicesTab::rebuild(const QList<DeviceRow> &devices)
{
    for (QWidget *row : std::as_const(m_rows))
        discard(row);
    m_rows.clear();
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
    for (const DeviceRow &device : devices) {
        auto *row = new DeviceTabRow(m_manager, device, m_hold, m_devices);
        // What waited for the release takes its place once the click is done.
        connect(row->toggle(), &QAbstractButton::released, this, &DevicesTab::sync, Qt::QueuedConnection);
        m_devices->addRow(row);
        m_rows.append(row);
    }
}

} // namespace calmport
