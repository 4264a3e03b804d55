#pragma once

#include "form.h"

namespace calmport {

class Engine;

// Every paired device with its state, an "Auto-connect" checkbox (a favourite) and a
// connect or disconnect button; re-reads the devices each time it is shown.
class DevicesTab : public FormPage
{
    Q_OBJECT
public:
    explicit DevicesTab(Engine &engine, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();

    Engine &m_engine;
    FormGroup *m_devices;
    QList<QWidget *> m_rows;
};

} // namespace calmport
