#pragma once

#include <QWidget>

namespace calmport {

// Text on one line, cut with an ellipsis when too long; gives way before its neighbours.
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);
    QString text() const { return m_text; } // the whole text, which screen readers get
    void setText(const QString &text);
    QString shownText() const; // what fits the current width
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// Wrapping text limited to a number of lines; the last one shown ends in an ellipsis when
// text remains.
class ClampedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ClampedLabel(int maxLines, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString &text);
    // The lines as shown at the given width, the last one elided when cut.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_maxLines;
};

} // namespace calmport
