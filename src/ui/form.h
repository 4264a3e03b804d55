#pragma once

#include <QAbstractButton>
#include <QScrollArea>
#include <QWidget>

class QVBoxLayout;

class QLabel;

namespace calmport {

// An on/off switch with its label at the left and the toggle at the right, the width of
// its row.
class Switch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit Switch(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The rounded group of a settings section: rows on the base colour, a hairline between
// each two visible rows.
class FormGroup : public QWidget
{
    Q_OBJECT
public:
    explicit FormGroup(QWidget *parent = nullptr);
    // A row: a widget with a layout, or a Switch. Its contents margins become the row's inset,
    // `indent` more at the left for a row that belongs to the one above.
    void addRow(QWidget *row, int indent = 0);
    // A row holding `button` at its natural size at the left.
    QWidget *addButton(QAbstractButton *button);
    // A row of a label at the left and `field` at the right; the label names the field.
    QWidget *addLabelled(const QString &label, QWidget *field, int indent = 0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_rows;
};

// One section of a grouped form: optional header above, the group, optional footer below in
// small secondary text.
class FormSection : public QWidget
{
    Q_OBJECT
public:
    explicit FormSection(const QString &header = {}, const QString &footer = {}, QWidget *parent = nullptr);
    FormGroup *group() const { return m_group; }
    // Another line of small secondary text below the footer.
    QLabel *addNote(const QString &text);

private:
    FormGroup *m_group;
};

// A scrolling page of form sections, top-aligned.
class FormPage : public QScrollArea
{
    Q_OBJECT
public:
    explicit FormPage(QWidget *parent = nullptr);
    FormSection *addSection(const QString &header = {}, const QString &footer = {});

private:
    QVBoxLayout *m_sections;
};

} // namespace calmport
