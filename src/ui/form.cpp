/*
 * Lays out and paints a settings form: a scrolling page stacks sections, and a section holds an
 * optional title, a group of rows and notes. The group pads a row through the row's own contents
 * margins, which a row's layout respects and Switch reads when it measures and paints itself. The
 * group also paints the box behind its rows and the lines between them.
 */
#include "form.h"

#include "theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace calmport {
namespace {

constexpr int trackWidth = 34;
constexpr int trackHeight = 20;
// Shared by rows, hairlines, titles and notes, so their left edges line up; a row's indent comes
// on top.
constexpr int rowInsetX = 10;
constexpr int rowInsetY = 6;

} // namespace

// QAbstractButton does the clicking and toggling; only size and painting are added. The whole
// widget takes clicks, not just the track.
Switch::Switch(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    setFont(Theme::body());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

QSize Switch::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // In a group without indent, a 100 wide text in a 17 high font gives 100 + 16 + 34 + 20 = 170
    // by 20 + 4 + 12 = 36.
    return {metrics.horizontalAdvance(text()) + 16 + trackWidth + margins.left() + margins.right(),
            qMax(metrics.height(), trackHeight) + 4 + margins.top() + margins.bottom()};
}

QSize Switch::minimumSizeHint() const
{
    // Narrower than the hint because paintEvent cuts the text with an ellipsis, while the track
    // keeps its full width.
    return {trackWidth + 60, sizeHint().height()};
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QRect area = contentsRect();
    // For a 170 wide row the contents run from 10 to 159, so the track starts at 125 and the label
    // gets 150 - 46 = 104, enough for the 100 wide text.
    const QRect track(area.right() - trackWidth, area.top() + (area.height() - trackHeight) / 2, trackWidth, trackHeight);
    const QRect label = area.adjusted(0, 0, -(trackWidth + 12), 0);
    painter.setPen(palette().color(group, QPalette::WindowText));
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, label.width()));

    // Set after the label is drawn: the label already has the disabled colour and would otherwise
    // fade twice.
    if (!isEnabled())
        painter.setOpacity(0.5);
    const QColor on = palette().color(QPalette::Active, QPalette::Highlight);
    QColor off = Theme::primary(palette(), isDown() ? 0.28 : 0.18);
    painter.setPen(hasFocus() ? QPen(on.darker(130), 1.5) : Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    painter.drawRoundedRect(QRectF(track).adjusted(0.5, 0.5, -0.5, -0.5), trackHeight / 2.0, trackHeight / 2.0);
    const qreal knob = trackHeight - 4;
    // QRect::right() is the last pixel inside, hence 1 here and 2 on the left for equal gaps. With
    // the track at 125 to 158, the 16 wide knob sits at 141 when on and 127 when off.
    const qreal x = isChecked() ? track.right() - 1 - knob : track.left() + 2;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.8));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

FormGroup::FormGroup(QWidget *parent)
    : QWidget(parent)
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
}

void FormGroup::addRow(QWidget *row, int indent)
{
    // Replaces margins the row had before, so a row's own padding belongs in its layout. An indent
    // of 20 gives 30 on the left and leaves the right at 10.
    row->setContentsMargins(rowInsetX + indent, rowInsetY, rowInsetX, rowInsetY);
    m_rows->addWidget(row);
}

// Returns the row around the button: hiding just the button would leave an empty padded row with
// its hairline.
QWidget *FormGroup::addButton(QAbstractButton *button)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    layout->addStretch(1);
    addRow(row);
    return row;
}

QWidget *FormGroup::addLabelled(const QString &label, QWidget *field, int indent)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(label, row);
    text->setFont(Theme::body());
    // With a buddy, an '&' in the label marks a mnemonic that moves the focus to the field.
    text->setBuddy(field);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(field);
    addRow(row, indent);
    return row;
}

void FormGroup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::primary(palette(), 0.10), 1));
    painter.setBrush(palette().color(QPalette::Base));
    // A 1 wide pen is centred on its path, so half a pixel inward puts the border on whole pixels
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // Hairlines between visible rows, inset like the rows' content.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Theme::primary(palette(), 0.08), 1));
    const QWidget *previous = nullptr;
    for (int i = 0; i < m_rows->count(); ++i) {
        const QWidget *row = m_rows->itemAt(i)->widget();
        if (!row || row->isHidden())
            continue;
        // The line goes on top of a visible row that has another before it. With the middle of
        // three rows hidden, one line is drawn, at the third.
        if (previous)
            painter.drawLine(rowInsetX, row->y(), width() - rowInsetX, row->y());
        previous = row;
    }
}

FormSection::FormSection(const QString &header, const QString &footer, QWidget *parent)
    : QWidget(parent)
    , m_group(new FormGroup(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    if (!header.isEmpty()) {
        auto *title = new QLabel(header, this);
        title->setFont(Theme::small(QFont::DemiBold));
        title->setContentsMargins(rowInsetX, 0, rowInsetX, 0);
        layout->addWidget(title);
    }
    layout->addWidget(m_group);
    if (!footer.isEmpty())
        addNote(footer);
}

QLabel *FormSection::addNote(const QString &text)
{
    auto *note = new QLabel(text, this);
    note->setFont(Theme::caption());
    note->setWordWrap(true);
    note->setContentsMargins(rowInsetX, 0, rowInsetX, 0);
    Theme::makeSecondary(note);
    // Appends below the group and earlier notes. The constructor must have set the layout before
    // it adds the footer this way.
    layout()->addWidget(note);
    return note;
}

FormPage::FormPage(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long notes wrap instead of needing the
    // horizontal bar turned off below.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(this);
    content->setAutoFillBackground(false);
    m_sections = new QVBoxLayout(content);
    m_sections->setContentsMargins(4, 4, 4, 4);
    m_sections->setSpacing(16);
    m_sections->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
}

FormSection *FormPage::addSection(const QString &header, const QString &footer)
{
    auto *section = new FormSection(header, footer, widget());
    // Inserts before the closing stretch, which keeps the sections at the top: the first goes in
    // at 0, the second at 1.
    m_sections->insertWidget(m_sections->count() - 1, section);
    return section;
}

} // namespace calmport
