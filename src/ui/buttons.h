#pragma once

#include <QAbstractButton>
#include <QColor>

namespace calmport {

// A full-width row button: 13-px label inset 10/7 on a rounded rectangle of the text colour
// at 7% (14% while pressed); the whole rectangle takes clicks.
class RowButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit RowButton(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The fill's opacity in the current pressed state.
    double fillOpacity() const { return isDown() ? 0.14 : 0.07; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A small capsule button: semibold caption in the tint, inset 10/3, on the tint at 20%
// (35% while pressed).
class ChipButton : public QAbstractButton
{
    Q_OBJECT
public:
    ChipButton(const QString &text, QColor tint, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QColor tint() const { return m_tint; }
    double fillOpacity() const { return isDown() ? 0.35 : 0.20; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
};

// A text-only button in the secondary colour (the panel's footer).
class PlainButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit PlainButton(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace calmport
