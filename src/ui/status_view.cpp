/*
 * Shows either a calm line or one row per problem, and keeps it in step with the engine. The
 * engine's signals, a released hold and setShowCounter all end in sync, which updates the texts,
 * picks the visible half and calls rebuildProblems only when the problems or choices differ from
 * the last ones drawn. A Fix click goes back to the engine, whose signals then bring the view up
 * to date.
 */
#include "status_view.h"

#include "hold_still.h"

#include "brand.h"
#include "buttons.h"
#include "discard.h"
#include "status_dot.h"
#include "theme.h"
#include "view_texts.h"

#include "engine/engine.h"

#include "core/detach.h"
#include "core/log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace calmport {
namespace {

// A secondary line under a problem's title.
QLabel *caption(const QString &text, const QString &name, QWidget *row)
{
    auto *label = new QLabel(text, row);
    label->setObjectName(name);
    label->setFont(Theme::caption());
    label->setWordWrap(true);
    Theme::makeSecondary(label);
    return label;
}

} // namespace

StatusView::StatusView(Engine &engine, bool showCounter, QString where, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_showCounter(showCounter)
    , m_where(std::move(where))
    , m_calm(new QWidget(this))
    , m_calmText(new QLabel(m_calm))
    , m_counter(new QLabel(m_calm))
    , m_problems(new QWidget(this))
    , m_problemRows(new QVBoxLayout(m_problems))
{
    m_calm->setObjectName(QStringLiteral("calm"));
    m_calmText->setObjectName(QStringLiteral("calmText"));
    m_counter->setObjectName(QStringLiteral("counter"));
    m_problems->setObjectName(QStringLiteral("problems"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *calm = new QHBoxLayout(m_calm);
    calm->setContentsMargins(0, 0, 0, 0);
    calm->setSpacing(8);
    calm->addWidget(new StatusDot(Brand::mint(), m_calm));
    m_calmText->setFont(Theme::body(QFont::DemiBold));
    calm->addWidget(m_calmText);
    calm->addStretch(1);
    m_counter->setFont(Theme::caption());
    Theme::makeSecondary(m_counter);
    calm->addWidget(m_counter);
    layout->addWidget(m_calm);

    m_problemRows->setContentsMargins(0, 0, 0, 0);
    m_problemRows->setSpacing(6);
    layout->addWidget(m_problems);

    // All four signals must share one signature, since the list holds pointers of a single type.
    for (auto signal : {&Engine::issuesChanged, &Engine::choicesChanged, &Engine::isFixingChanged, &Engine::fixCountChanged})
        connect(&m_engine, signal, this, &StatusView::sync);
    // Nothing has signalled yet, so the first state is drawn by a direct call.
    sync();
}

void StatusView::setShowCounter(bool show)
{
    m_showCounter = show;
    sync();
}

void StatusView::holdStillWith(HoldStill *hold)
{
    // The release signal makes up for what sync left out while the view was held.
    m_hold = hold;
    connect(hold, &HoldStill::released, this, &StatusView::sync);
}

void StatusView::sync()
{
    // Both texts are refreshed even during a hold; only visibility and rows wait.
    m_calmText->setText(ViewText::calm(m_engine.isFixing()));
    m_counter->setText(ViewText::fixCount(m_engine.fixCount()));
    // Problems that come or go would move what is under the pointer: they wait for it to leave.
    if (m_hold && m_hold->isHeld())
        return;
    const QStringList issues = m_engine.issues();
    m_calm->setVisible(issues.isEmpty());
    m_problems->setVisible(!issues.isEmpty());
    // The counter sits inside the calm line, so while problems are on show it is hidden along with
    // it, whatever is set here. A count of 0 hides it too.
    m_counter->setVisible(m_showCounter && m_engine.fixCount() >= 1);
    // Rows are kept when nothing they show has changed: a rebuild would replace a Fix button the
    // user may be pressing.
    if (shownProblems() != m_shownProblems || m_engine.choices() != m_shownChoices)
        rebuildProblems();
}

// Each problem with why its fix is not offered, when it is not.
QStringList StatusView::shownProblems() const
{
    QStringList shown;
    for (const QString &id : m_engine.issues()) {
        const auto rule = m_engine.rule(id);
        // Joining the reason to the id makes a changed reason count as a change of the list. A
        // fixable problem is its id and a bare newline; once a reason appears the entry differs,
        // and sync rebuilds the rows.
        shown.append(rule ? id + u'\n' + rule->whyNotFixable() : id);
    }
    return shown;
}

void StatusView::rebuildProblems()
{
    // Remembered first, as the snapshot sync compares with; the rows below take their choices from
    // it.
    m_shownProblems = shownProblems();
    m_shownChoices = m_engine.choices();
    discardAll(m_problemRows);
    const QStringList issues = m_engine.issues();
    for (const QString &id : issues) {
        const auto rule = m_engine.rule(id);
        // An id the engine has no rule for gets no row, though shownProblems still lists it.
        if (!rule)
            continue;
        auto *row = new QWidget(m_problems);
        row->setObjectName(id);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new StatusDot(Brand::pink(), row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *title = new QLabel(rule->title(), row);
        title->setFont(Theme::body(QFont::DemiBold));
        title->setWordWrap(true);
        texts->addWidget(title);
        // Left as the user chose it: said under the title, the Fix stays offered.
        if (const QString chosen = m_shownChoices.value(id); !chosen.isEmpty())
            texts->addWidget(caption(chosen, QStringLiteral("choice"), row));
        layout->addLayout(texts, 1);
        // No Fix to offer: the reason in its place, under the title.
        if (const QString why = rule->whyNotFixable(); !why.isEmpty()) {
            texts->addWidget(caption(why, QStringLiteral("why"), row));
            m_problemRows->addWidget(row);
            continue;
        }
        auto *fix = new ChipButton(QStringLiteral("Fix"), Brand::pink(), row);
        // The engine is the connection's context and the lambda captures it instead of the view,
        // so the handler needs nothing of the view once it runs.
        Engine *engine = &m_engine;
        connect(fix, &QAbstractButton::clicked, engine, [engine, rule, where = m_where] {
            // A row held still under the pointer can outlast its problem.
            if (!engine->issues().contains(rule->id())) {
                qCInfo(lcEngine).noquote() << "Fix pressed for" << rule->id() << "- no longer detected, nothing to fix";
                return;
            }
            detach(engine->fix(rule, where));
        });
        layout->addWidget(fix);
        m_problemRows->addWidget(row);
    }
}

} // namespace calmport
