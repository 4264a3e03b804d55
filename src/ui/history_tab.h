#pragma once

#include <QDateTime>
#include <QLocale>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace calmport {

class HistoryLog;

// The history, newest first: each entry's date and time (digits of equal width, so the
// times line up) beside its text; a centred hint while it is empty.
class HistoryTab : public QWidget
{
    Q_OBJECT
public:
    explicit HistoryTab(HistoryLog &history, QWidget *parent = nullptr);

    // An abbreviated date and a time with seconds, in the locale's own order.
    static QString dateText(const QDateTime &date, const QLocale &locale = {});

private:
    void rebuild();

    HistoryLog &m_history;
    QLabel *m_empty;
    QScrollArea *m_list;
    QVBoxLayout *m_rows;
};

} // namespace calmport
