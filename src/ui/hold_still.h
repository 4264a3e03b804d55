#pragma once

#include <QObject>
#include <QTimer>

class QAbstractButton;
class QWidget;

namespace calmport {

// Keeps a list of rows where it is while the person may be aiming at it: while the pointer is
// over the list, and for a second after a press in it. The list updates its rows in place
// meanwhile and lays them out anew on `released`.
class HoldStill final : public QObject
{
    Q_OBJECT

public:
    static constexpr int afterPressMs = 1000;

    explicit HoldStill(QWidget *area);

    bool isHeld() const;
    // A press in the list: nothing moves for the next second.
    void notePress();

Q_SIGNALS:
    void released();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void maybeRelease();

    QWidget *m_area;
    bool m_pointerInside = false;
    QTimer m_afterPress;
};

// Lets one press of a button through per double-click interval of the desktop: a double click
// acts once, and never on what the first click put under the pointer. Tells `hold` of each
// press it lets through.
class SinglePress final : public QObject
{
public:
    SinglePress(QAbstractButton *button, HoldStill *hold);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HoldStill *m_hold;
    bool m_pressed = false;
    quint64 m_lastPress = 0; // the event's time stamp, ms
};

} // namespace calmport
