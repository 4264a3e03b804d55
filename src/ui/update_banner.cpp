#include "update_banner.h"

#include "brand.h"
#include "buttons.h"
#include "status_dot.h"
#include "theme.h"
#include "view_texts.h"

#include "engine/engine.h"

#include "core/detach.h"

#include <QHBoxLayout>
#include <QLabel>

namespace calmport {

UpdateBanner::UpdateBanner(Engine &engine, QString webHost, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_webHost(std::move(webHost))
    , m_text(new QLabel(this))
    , m_button(new ChipButton(QStringLiteral("Update"), Brand::mint(), this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new StatusDot(Brand::mint(), this));
    m_text->setFont(Theme::body());
    m_text->setTextFormat(Qt::PlainText); // the version comes from the feed
    m_text->setWordWrap(true);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_button);

    Engine *target = &m_engine;
    connect(m_button, &QAbstractButton::clicked, target, [target] { detach(target->installUpdate()); });
    for (auto signal : {&Engine::availableUpdateChanged, &Engine::isUpdatingChanged, &Engine::updateFailedChanged})
        connect(&m_engine, signal, this, &UpdateBanner::sync);
    sync();
}

void UpdateBanner::sync()
{
    const auto release = m_engine.availableUpdate();
    setVisible(release.has_value());
    if (!release)
        return;
    m_text->setText(ViewText::update(*release, m_engine.updateFailed(), m_webHost));
    m_button->setText(ViewText::updateButton(m_engine.isUpdating()));
    m_button->setEnabled(!m_engine.isUpdating());
    m_button->updateGeometry();
}

} // namespace calmport
