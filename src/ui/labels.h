#pragma once

#include <QWidget>

namespace calmport {

// A label that draws its text itself; screen readers get the whole text as static text.
class DrawnLabel : public QWidget
{
    Q_OBJECT
public:
    QString text() const { return m_text; }
    void setText(const QString &text);

protected:
    explicit DrawnLabel(const QString &text, QWidget *parent);

private:
    QString m_text;
};

// Text on one line, cut with an ellipsis when too long; gives way before its neighbours.
class ElidedLabel : public DrawnLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);
    QString shownText() const; // what fits the current width
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Wrapping text limited to a number of lines; the last one shown ends in an ellipsis when
// text remains.
class ClampedLabel : public DrawnLabel
{
    Q_OBJECT
public:
    explicit ClampedLabel(int maxLines, QWidget *parent = nullptr);
    // The lines as shown at the given width, the last one elided when cut.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_maxLines;
};

} // namespace calmport
