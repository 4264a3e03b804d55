#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace calmport {

class HoldStill;

class Engine;
class StatusDot;

// The status line: "No problems detected" (or "Working..." while a fix runs) with the fix
// counter, or one pink row per detected problem with a Fix button, or why it cannot be fixed,
// saying under its title what the user chose in it, if anything.
class StatusView : public QWidget
{
    Q_OBJECT
public:
    // `where` tells the log who asked for a fix pressed here ("from the panel").
    StatusView(Engine &engine, bool showCounter, QString where, QWidget *parent = nullptr);
    void setShowCounter(bool show);
    // New problem rows wait while `hold` holds the view still.
    void holdStillWith(HoldStill *hold);

private:
    void sync();
    void rebuildProblems();
    QStringList shownProblems() const;

    Engine &m_engine;
    bool m_showCounter;
    HoldStill *m_hold = nullptr;
    QString m_where;
    QWidget *m_calm;
    QLabel *m_calmText;
    QLabel *m_counter;
    QWidget *m_problems;
    QVBoxLayout *m_problemRows;
    QStringList m_shownProblems; // each problem's id and why it cannot be fixed
    QHash<QString, QString> m_shownChoices;
};

} // namespace calmport
