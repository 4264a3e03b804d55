#pragma once

#include "form.h"

#include "devices/device_row.h"

#include <QStringList>

namespace calmport {

class HoldStill;

class DeviceManager;

// Every paired device with its state, an "Auto-connect" checkbox (a favourite) and a
// connect or disconnect button; re-reads the devices each time it is shown.
class DevicesTab : public FormPage
{
    Q_OBJECT
public:
    explicit DevicesTab(DeviceManager &manager, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void sync();
    void rebuild(const QList<DeviceRow> &devices);

    DeviceManager &m_manager;
    FormGroup *m_devices;
    // The device rows, or the one hint row when there are none.
    QList<QWidget *> m_rows;
    QStringList m_addresses;
    HoldStill *m_hold; // over the list of devices
};

} // namespace calmport
