/*
 * Shows the history log as a scrolling list of rows, or a hint in its place when there are no
 * entries. The constructor puts both widgets in one layout, and rebuild shows one and hides the
 * other. Each logChanged signal runs rebuild, which discards the old rows and makes new ones from
 * the log in the order it gives them. The separators are not widgets: the list's body paints them
 * from the rows' geometry.
 */
#include "history_tab.h"

#include "discard.h"
#include "theme.h"

#include "core/history_log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace calmport {
namespace {

// The list's rows: the base colour with a hairline under each entry.
class ListBody : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // Each line lies on the row's own last pixel line: a row at y 0 with height 30 gets it at y
    // 29. It shows because a plain child widget paints no background over its parent.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        painter.setPen(Theme::primary(palette(), 0.08));
        for (const QObject *child : children()) {
            // The children include the layout object, which the cast turns into null.
            const auto *row = qobject_cast<const QWidget *>(child);
            if (row && row->isVisible())
                painter.drawLine(row->geometry().bottomLeft(), row->geometry().bottomRight());
        }
    }
};

} // namespace

HistoryTab::HistoryTab(HistoryLog &history, QWidget *parent)
    : QWidget(parent)
    , m_history(history)
    , m_empty(new QLabel(QStringLiteral("Nothing yet. Fixes and reconnects are listed here."), this))
    , m_list(new QScrollArea(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setFont(Theme::body());
    Theme::makeSecondary(m_empty);
    layout->addWidget(m_empty);

    auto *body = new ListBody(m_list);
    m_rows = new QVBoxLayout(body);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_list->setWidget(body);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list);

    connect(&m_history, &HistoryLog::logChanged, this, &HistoryTab::rebuild);
    rebuild();
}

QString HistoryTab::dateText(const QDateTime &date, const QLocale &locale)
{
    // The long forms, without the weekday and the time zone and with the month abbreviated.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?\\bt+\\b\\)?"));
    // For example "dddd, MMMM d, yyyy" loses "dddd, " and becomes "MMM d, yyyy", while "h:mm:ss AP
    // t" becomes "h:mm:ss AP". The single "d" stays, as the weekday pattern needs four.
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    dateFormat.remove(weekday);
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(zone);
    // Converted before it is split, so that near midnight the date and the time belong to the same
    // local day.
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), dateFormat.trimmed()) + u' ' + locale.toString(local.time(), timeFormat.trimmed());
}

void HistoryTab::rebuild()
{
    const QList<LogEntry> log = m_history.log();
    m_empty->setVisible(log.isEmpty());
    m_list->setVisible(!log.isEmpty());
    discardAll(m_rows);
    QWidget *body = m_list->widget();
    const QFont dateFont = Theme::withEqualDigits(Theme::small());
    for (const LogEntry &entry : log) {
        auto *row = new QWidget(body);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 6, 10, 6);
        layout->setSpacing(10);
        auto *date = new QLabel(dateText(entry.date), row);
        date->setObjectName(QStringLiteral("date"));
        date->setFont(dateFont);
        Theme::makeSecondary(date);
        layout->addWidget(date, 0, Qt::AlignTop);
        auto *text = new QLabel(entry.text, row);
        text->setObjectName(QStringLiteral("text"));
        text->setFont(Theme::small());
        text->setTextFormat(Qt::PlainText); // lines carry device names
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The text takes all the spare width and the date keeps its natural one. Both align to the
        // top, so the date stays beside the first line of a wrapped text.
        layout->addWidget(text, 1, Qt::AlignTop);
        m_rows->addWidget(row);
    }
    // The body is stretched to fill the viewport; this takes up the excess height, which would
    // otherwise spread a few rows apart.
    m_rows->addStretch(1);
}

} // namespace calmport
