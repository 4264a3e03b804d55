#pragma once

#include <QColor>
#include <QWidget>

namespace calmport {

// The small filled circle that marks every status: 8 by 8 pixels.
class StatusDot : public QWidget
{
    Q_OBJECT
public:
    explicit StatusDot(QColor color, QWidget *parent = nullptr);
    // A paired device's dot: mint while connected, a faint text colour otherwise.
    static QColor forDevice(bool connected, const QPalette &palette);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

} // namespace calmport
