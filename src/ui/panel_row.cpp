/*
 * Shows one device as a single button built from a dot, a name and a state label. The constructor
 * lays out the parts and calls showState(), which sets their texts, fonts and colours and is
 * called again for each newer state. addMenu() is a separate step after construction that also
 * fixes the row's minimum height. paintEvent() draws only the capsule and the focus ring; the
 * child widgets paint themselves on top.
 */
#include "panel_row.h"

#include "device_menu.h"
#include "labels.h"
#include "status_dot.h"
#include "theme.h"
#include "view_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace calmport {

PanelRow::PanelRow(const DeviceRow &row, bool busy, QWidget *parent)
    : QAbstractButton(parent)
    , m_device(row)
    , m_busy(busy)
    , m_dot(new StatusDot(StatusDot::forDevice(row.connected, palette()), this))
    , m_name(new ElidedLabel(row.name, this))
    , m_state(new QLabel(this))
{
    // Reached with Tab only; a click does not move the keyboard focus to the row.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(8);
    layout->addWidget(m_dot);
    m_name->setFont(Theme::body());
    layout->addWidget(m_name, 1);
    layout->addWidget(m_state);
    // The row is one button: its parts never take the clicks.
    for (QWidget *part : {static_cast<QWidget *>(m_dot), static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_state)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Also gives m_pressedDevice its first value, as the button is not down yet.
    showState(row, busy);
}

void PanelRow::showState(const DeviceRow &row, bool busy)
{
    m_device = row;
    // Frozen while the button is held down. If a row offering "Connect" is pressed and its device
    // connects before the release, the click still carries the unconnected state the person saw.
    if (!isDown())
        m_pressedDevice = row;
    m_busy = busy;
    m_dot->setColor(StatusDot::forDevice(row.connected, palette()));
    m_name->setText(ViewText::deviceLabel(row));
    setToolTip(ViewText::deviceHint(row));
    // What a press does, to the device it names.
    setAccessibleName(busy ? row.name + QStringLiteral(": working") : (row.connected ? QStringLiteral("Disconnect ") : QStringLiteral("Connect ")) + row.name);
    m_state->setText(ViewText::connection(row.connected, busy));
    // Only a row that offers "Connect" gets the capsule. The margins below make the room around
    // the text that paintEvent() fills, so its condition must stay the same as this one.
    const bool capsule = !busy && !row.connected;
    m_state->setFont(Theme::caption(capsule ? QFont::Medium : QFont::Normal));
    m_state->setContentsMargins(capsule ? QMargins(8, 2, 8, 2) : QMargins());
    if (capsule)
        m_state->setForegroundRole(QPalette::WindowText);
    else
        Theme::makeSecondary(m_state);
    // Null until addMenu() has run, as in the call from the constructor.
    if (m_menu)
        m_menu->showState(row, busy);
    update();
}

void PanelRow::addMenu(DeviceManager &devices)
{
    m_menu = new DeviceMenuButton(devices, m_device, QStringLiteral("⋯"), this);
    m_menu->setAutoRaise(true);
    // The dots say "more" already: no arrow in the narrow panel.
    m_menu->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    m_menu->setFont(Theme::body());
    layout()->addWidget(m_menu);
    m_menu->showState(m_device, m_busy);
    // As tall with its menu as without: a device that connects or disconnects moves no row.
    const QMargins margins = layout()->contentsMargins();
    // A menu button 24 high with margins of 6 above and below gives a row at least 36 high.
    setMinimumHeight(m_menu->sizeHint().height() + margins.top() + margins.bottom());
}

// The vertical size policy is Fixed, so the layout takes the height from this hint. It must not
// fall below the minimum that addMenu() set.
QSize PanelRow::sizeHint() const
{
    return QAbstractButton::sizeHint().expandedTo(minimumSize());
}

QString PanelRow::stateText() const
{
    return m_state->text();
}

void PanelRow::paintEvent(QPaintEvent *)
{
    // The opacity applies only to what this painter draws, the capsule and the ring.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    if (!m_busy && !m_device.connected) {
        const QRectF capsule(m_state->geometry());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::primary(palette(), 0.10));
        // A radius of half the height makes the ends full half circles.
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

} // namespace calmport
