#include "status_view.h"

#include "brand.h"
#include "buttons.h"
#include "discard.h"
#include "status_dot.h"
#include "theme.h"
#include "view_texts.h"

#include "engine/engine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace calmport {

StatusView::StatusView(Engine &engine, bool showCounter, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_showCounter(showCounter)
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

    for (auto signal : {&Engine::issuesChanged, &Engine::choicesChanged, &Engine::isFixingChanged, &Engine::fixCountChanged})
        connect(&m_engine, signal, this, &StatusView::sync);
    sync();
}

void StatusView::setShowCounter(bool show)
{
    m_showCounter = show;
    sync();
}

void StatusView::sync()
{
    const QStringList issues = m_engine.issues();
    m_calm->setVisible(issues.isEmpty());
    m_problems->setVisible(!issues.isEmpty());
    m_calmText->setText(ViewText::calm(m_engine.isFixing()));
    m_counter->setText(ViewText::fixCount(m_engine.fixCount()));
    m_counter->setVisible(m_showCounter && m_engine.fixCount() >= 1);
    if (issues != m_shownIssues || m_engine.choices() != m_shownChoices)
        rebuildProblems();
}

void StatusView::rebuildProblems()
{
    m_shownIssues = m_engine.issues();
    m_shownChoices = m_engine.choices();
    discardAll(m_problemRows);
    for (const QString &id : std::as_const(m_shownIssues)) {
        const auto rule = m_engine.rule(id);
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
        if (const QString chosen = m_shownChoices.value(id); !chosen.isEmpty()) {
            auto *note = new QLabel(chosen, row);
            note->setObjectName(QStringLiteral("choice"));
            note->setFont(Theme::caption());
            Theme::makeSecondary(note);
            texts->addWidget(note);
        }
        layout->addLayout(texts, 1);
        auto *fix = new ChipButton(QStringLiteral("Fix"), Brand::pink(), row);
        Engine *engine = &m_engine;
        connect(fix, &QAbstractButton::clicked, engine, [engine, rule] { engine->fix(rule); });
        layout->addWidget(fix);
        m_problemRows->addWidget(row);
    }
}

} // namespace calmport
