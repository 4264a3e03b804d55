#pragma once

#include <QWidget>

class QLabel;

namespace calmport {

class ChipButton;
class Updates;

// "Version X is available" with an Update button while the update checks know of a newer release;
// hidden (taking no room) otherwise.
class UpdateBanner : public QWidget
{
    Q_OBJECT
public:
    UpdateBanner(Updates &updates, QString webHost, QWidget *parent = nullptr);

private:
    void sync();

    Updates &m_updates;
    QString m_webHost;
    QLabel *m_text;
    ChipButton *m_button;
};

} // namespace calmport
