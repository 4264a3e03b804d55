#pragma once

#include "view_context.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace calmport {

class ClampedLabel;
class StatusView;
class UpdateBanner;

// The tray panel's content, 300 pixels wide: status line, update banner, device card, manual
// fix buttons, last result, divider and footer. Everything but the status line, the banner,
// the divider and the footer can be switched off in the Menu Bar tab; the whole panel is
// disabled while a fix runs.
class MenuView : public QWidget
{
    Q_OBJECT
public:
    MenuView(const ViewContext &context, std::function<void()> openMainWindow, QWidget *parent = nullptr);

    static constexpr int panelWidth = 300;

    // What the panel does each time it is shown: re-detect, and re-read the devices when
    // they are shown.
    void appeared();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void sync();
    void syncDevices();
    void syncActions();
    void syncLastResult();
    void preferenceChanged(const QString &key);
    bool shown(const QString &key) const;

    ViewContext m_context;
    Engine &m_engine;
    StatusView *m_status;
    UpdateBanner *m_banner;
    QWidget *m_card;
    QVBoxLayout *m_cardRows;
    QWidget *m_actions;
    QVBoxLayout *m_actionButtons;
    ClampedLabel *m_lastResult;
};

} // namespace calmport
