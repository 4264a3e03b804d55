/*
 * Shows a notice with a button while Updates has a release to offer, and hides itself otherwise.
 * Three change signals lead to one sync(), which reads the whole state afresh, so their order does
 * not matter. A click only starts the install; the texts follow once Updates reports a change.
 */
#include "update_banner.h"

#include "brand.h"
#include "buttons.h"
#include "status_dot.h"
#include "theme.h"
#include "view_texts.h"

#include "updates/updates.h"

#include "core/detach.h"

#include <QHBoxLayout>
#include <QLabel>

namespace calmport {

UpdateBanner::UpdateBanner(Updates &updates, QString webHost, QWidget *parent)
    : QWidget(parent)
    , m_updates(updates)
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

    Updates *target = &m_updates;
    // The lambda holds the Updates pointer and not the banner, so the install it starts does not
    // refer to this widget.
    connect(m_button, &QAbstractButton::clicked, target, [target] { detach(target->install()); });
    for (auto signal : {&Updates::availableUpdateChanged, &Updates::isUpdatingChanged, &Updates::updateFailedChanged})
        connect(&m_updates, signal, this, &UpdateBanner::sync);
    // The signals tell only of later changes, so the state at construction is read here.
    sync();
}

void UpdateBanner::sync()
{
    const auto release = m_updates.availableUpdate();
    setVisible(release.has_value());
    if (!release)
        return;
    m_text->setText(ViewText::update(*release, m_updates.updateFailed(), m_webHost));
    m_button->setText(ViewText::updateButton(m_updates.isUpdating()));
    m_button->setEnabled(!m_updates.isUpdating());
    m_button->updateGeometry();
}

} // namespace calmport
