/*
 * Tells a list when its rows may move, through two event filters. HoldStill combines the pointer
 * being inside with a timer restarted by each press, and emits `released` once neither holds.
 * SinglePress drops the second press of a double click and reports the others to HoldStill.
 */
#include "hold_still.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QInputEvent>
#include <QWidget>

namespace calmport {

HoldStill::HoldStill(QWidget *area)
    : QObject(area)
    , m_area(area)
{
    m_afterPress.setSingleShot(true);
    m_afterPress.setInterval(afterPressMs);
    connect(&m_afterPress, &QTimer::timeout, this, &HoldStill::maybeRelease);
    area->installEventFilter(this);
}

bool HoldStill::isHeld() const
{
    return m_pointerInside || m_afterPress.isActive();
}

void HoldStill::notePress()
{
    m_afterPress.start();
}

bool HoldStill::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area) {
        if (event->type() == QEvent::Enter) {
            m_pointerInside = true;
        } else if (event->type() == QEvent::Leave) {
            m_pointerInside = false;
            // With a press at 0 ms, leaving at 300 ms emits nothing yet and the timer releases at
            // 1000 ms; leaving at 1500 ms releases at once.
            maybeRelease();
        } else if (event->type() == QEvent::Hide) {
            // Quietly: the list may be on its way out. Shown again, it reads the devices anew.
            m_pointerInside = false;
            m_afterPress.stop();
        }
    }
    return QObject::eventFilter(watched, event);
}

void HoldStill::maybeRelease()
{
    if (!isHeld())
        Q_EMIT released();
}

SinglePress::SinglePress(QAbstractButton *button, HoldStill *hold)
    : QObject(button)
    , m_hold(hold)
{
    button->installEventFilter(this);
}

bool SinglePress::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return QObject::eventFilter(watched, event);
    const quint64 at = static_cast<QInputEvent *>(event)->timestamp();
    // The time counts from the last press let through, as dropped ones do not update m_lastPress.
    // With an interval of 400 ms and a press at 1000, one at 1300 is dropped and one at 1500
    // passes.
    if (event->type() == QEvent::MouseButtonDblClick || (m_pressed && at - m_lastPress < quint64(QApplication::doubleClickInterval())))
        return true; // the second press of a double click
    m_pressed = true;
    m_lastPress = at;
    if (m_hold)
        m_hold->notePress();
    return QObject::eventFilter(watched, event);
}

} // namespace calmport
