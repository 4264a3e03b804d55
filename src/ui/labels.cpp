/*
 * Draws labels by hand, either on one elided line or wrapped to a limited number of lines.
 * DrawnLabel holds the text and, when it changes, tells screen readers, the layout and the
 * painter; the subclasses work out the visible lines and the size hints, and paintText draws them.
 * Since only the drawing is cut, LabelAccessible can still hand out the full text.
 */
#include "labels.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QTextLayout>

namespace calmport {
namespace {

class LabelAccessible final : public QAccessibleWidget
{
public:
    explicit LabelAccessible(DrawnLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<const DrawnLabel *>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *labelAccessible(const QString &, QObject *object)
{
    // Qt asks the factory about other objects too; null leaves those to the other factories.
    if (auto *label = qobject_cast<DrawnLabel *>(object))
        return new LabelAccessible(label);
    return nullptr;
}

void offerToScreenReaders()
{
    // A static's initialiser runs once, so the factory is installed a single time however many
    // labels are made.
    static const bool installed = [] {
        QAccessible::installFactory(labelAccessible);
        return true;
    }();
    Q_UNUSED(installed)
}

void announceNewText(QWidget *label)
{
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void paintText(QWidget *widget, const QStringList &lines)
{
    QPainter painter(widget);
    // An enabled label uses the active colours even in a window without focus.
    const QPalette::ColorGroup group = widget->isEnabled() ? QPalette::Active : QPalette::Disabled;
    painter.setPen(widget->palette().color(group, widget->foregroundRole()));
    const QFontMetrics metrics(widget->font());
    int y = 0;
    for (const QString &line : lines) {
        painter.drawText(QRect(0, y, widget->width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

} // namespace

DrawnLabel::DrawnLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    offerToScreenReaders();
}

void DrawnLabel::setText(const QString &text)
{
    // Setting the same text again must not make a screen reader repeat it or start a new layout.
    if (text == m_text)
        return;
    // Stored before the announcement, as a reader may ask for the new name in response.
    m_text = text;
    announceNewText(this);
    updateGeometry();
    update();
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : DrawnLabel(text, parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The width of two ellipses, so a layout can shrink the label far below its full text.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    paintText(this, {shownText()});
}

ClampedLabel::ClampedLabel(int maxLines, QWidget *parent)
    : DrawnLabel({}, parent)
    , m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ClampedLabel::lines(int width) const
{
    QStringList result;
    if (text().isEmpty() || width <= 0)
        return result;
    QTextLayout layout(text(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With a limit of 2, the first line is appended as wrapped; at the second, one line is
        // already stored, so everything from there on is joined and elided. Text that fits is left
        // without an ellipsis.
        if (result.size() == m_maxLines - 1) {
            // The last allowed line takes the rest of the text, elided.
            const QString rest = text().mid(line.textStart()).simplified();
            result.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
            break;
        }
        result.append(text().mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return result;
}

int ClampedLabel::heightForWidth(int width) const
{
    const qsizetype count = lines(width).size();
    if (count == 0)
        return 0;
    // The last line counts without the gap below it, matching the steps in paintText: 3 lines with
    // spacing 17 and height 15 need 2 * 17 + 15 = 49.
    return int(count - 1) * fontMetrics().lineSpacing() + fontMetrics().height();
}

QSize ClampedLabel::sizeHint() const
{
    // Text 500 wide asks for 280 and the height it has when wrapped there; a text 120 wide asks
    // for just 120.
    const int width = qMin(fontMetrics().horizontalAdvance(text()), 280);
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const
{
    return {40, fontMetrics().height()};
}

void ClampedLabel::paintEvent(QPaintEvent *)
{
    paintText(this, lines(width()));
}

} // namespace calmport
