#pragma once

#include <QWidget>

class QLabel;

namespace calmport {

class ChipButton;
class Engine;

// "Version X is available" with an Update button while the engine knows of a newer release;
// hidden (taking no room) otherwise.
class UpdateBanner : public QWidget
{
    Q_OBJECT
public:
    UpdateBanner(Engine &engine, QString webHost, QWidget *parent = nullptr);

private:
    void sync();

    Engine &m_engine;
    QString m_webHost;
    QLabel *m_text;
    ChipButton *m_button;
};

} // namespace calmport
