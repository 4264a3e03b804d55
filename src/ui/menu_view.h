#pragma once

#include "view_context.h"

#include "devices/device_row.h"

#include <optional>

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace calmport {

class ClampedLabel;
class HoldStill;
class StatusView;
class UpdateBanner;

// The tray panel's content, 300 pixels wide: status line, update banner, device card, manual
// fix buttons, last result, divider and footer. Everything but the status line, the banner,
// the divider and the footer can be switched off in the Tray tab; all but the footer is
// disabled while a fix runs.
class MenuView : public QWidget
{
    Q_OBJECT
public:
    MenuView(const ViewContext &context, std::function<void()> openMainWindow, QWidget *parent = nullptr);

    static constexpr int panelWidth = 300;

    // What the panel and its menu form do each time they open: re-detect, and re-read the
    // devices when they are shown.
    static void refreshOnOpen(const ViewContext &context);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void sync();
    void syncDevices();
    void addRow(const DeviceRow &row, const std::optional<QString> &busy);
    void syncActions();
    void syncLastResult();
    void preferenceChanged(const QString &key);

    ViewContext m_context;
    Engine &m_engine;
    StatusView *m_status;
    UpdateBanner *m_banner;
    QWidget *m_card;
    QVBoxLayout *m_cardRows;
    QWidget *m_actions;
    QVBoxLayout *m_actionButtons;
    ClampedLabel *m_lastResult;
    HoldStill *m_hold;
};

} // namespace calmport
