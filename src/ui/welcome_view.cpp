/*
 * Builds the first-run page as one centred column, all of it in the constructor. Nothing is
 * rebuilt later: apart from the two switches, which are bound to the preferences and the login
 * service, the page shows what the context held at construction. The button and the Return and
 * Enter keys take the same path and end in the done() signal; what follows is up to the receiver.
 */
#include "welcome_view.h"

#include "app_icon.h"
#include "brand.h"
#include "switch_binding.h"
#include "form.h"
#include "platform_texts.h"
#include "preferences.h"
#include "status_dot.h"
#include "theme.h"

#include "core/settings_keys.h"
#include "session/launch_at_login.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace calmport {

const QStringList &WelcomeView::points()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const QStringList list = {
        QStringLiteral("Reconnects Bluetooth devices that do not come back after sleep."),
        QStringLiteral("Keeps headphones out of low-quality call mode."),
        QStringLiteral("Fixes crackling or missing sound in one click."),
    };
    return list;
}

WelcomeView::WelcomeView(const ViewContext &context, QWidget *parent)
    : QWidget(parent)
    , m_done(new QPushButton(QStringLiteral("Get started"), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addStretch(1);

    auto *icon = new QLabel(this);
    // The size is in logical pixels and the ratio adds the detail: at a ratio of 2 the pixmap can
    // have 144 x 144 pixels and still takes up 72 x 72.
    icon->setPixmap(AppIcon::icon().pixmap(QSize(72, 72), devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto *title = new QLabel(QStringLiteral("Welcome to Calmport"), this);
    title->setFont(Theme::title2());
    layout->addWidget(title, 0, Qt::AlignHCenter);

    auto *pointsBox = new QWidget(this);
    auto *pointRows = new QVBoxLayout(pointsBox);
    pointRows->setContentsMargins(0, 0, 0, 0);
    pointRows->setSpacing(8);
    for (const QString &point : points()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        // The dot sits level with the first line of its text.
        auto *dotBox = new QVBoxLayout;
        dotBox->setContentsMargins(0, 5, 0, 0);
        dotBox->addWidget(new StatusDot(Brand::mint(), pointsBox));
        // Takes up the extra height when the text wraps, so the dot stays at the top and does not
        // drift to the middle of the row.
        dotBox->addStretch(1);
        row->addLayout(dotBox);
        auto *text = new QLabel(point, pointsBox);
        text->setFont(Theme::body());
        text->setWordWrap(true);
        row->addWidget(text, 1, Qt::AlignTop);
        pointRows->addLayout(row);
    }
    // As wide as the longest point needs, at most the view's width; longer points wrap.
    int textWidth = 0;
    // Measured in the same font the labels use, or the width would not fit them; the 2 pixels are
    // slack on top of the measured advance.
    for (const QString &point : points())
        textWidth = qMax(textWidth, QFontMetrics(Theme::body()).horizontalAdvance(point) + 2);
    // One 8 is the row's spacing, the other leaves room for the dot. The cap is 560 - 48 = 512: a
    // widest text of 300 gives a box of 316, while one of 600 is held to 512 and wraps.
    pointsBox->setFixedWidth(qMin(8 + 8 + textWidth, 560 - 2 * 24));
    layout->addWidget(pointsBox, 0, Qt::AlignHCenter);

    // The two choices, in a grouped block 110 pixels high.
    auto *choices = new QWidget(this);
    choices->setFixedHeight(110);
    auto *choicesLayout = new QVBoxLayout(choices);
    choicesLayout->setContentsMargins(0, 0, 0, 0);
    auto *group = new FormGroup(choices);
    auto *autoFix = new Switch(QStringLiteral("Fix detected problems automatically"), group);
    context.prefs.bind(autoFix, SettingsKeys::autoFix, false);
    group->addRow(autoFix);
    auto *login = new Switch(QStringLiteral("Launch at login"), group);
    bindSwitch(login, QStringLiteral("Launch at login"), context.launchAtLogin, &LaunchAtLogin::enabledChanged, &LaunchAtLogin::isEnabled, &LaunchAtLogin::setEnabled);
    group->addRow(login);
    // This stretch and the one below it centre the group within the fixed height.
    choicesLayout->addStretch(1);
    choicesLayout->addWidget(group);
    choicesLayout->addStretch(1);
    layout->addWidget(choices);

    // Chosen once, from whether this copy can send at all, not from the user's current setting.
    const QString usage = context.sendsUsage ? QStringLiteral("It shares anonymous usage data. You can turn that off under General.")
                                             : PlatformTexts::sendsNothing;
    auto *note = new QLabel(PlatformTexts::welcomeNote + u'\n' + usage, this);
    note->setObjectName(QStringLiteral("note"));
    note->setFont(Theme::caption());
    note->setAlignment(Qt::AlignCenter);
    Theme::makeSecondary(note);
    layout->addWidget(note, 0, Qt::AlignHCenter);

    m_done->setDefault(true);
    connect(m_done, &QAbstractButton::clicked, this, &WelcomeView::done);
    layout->addWidget(m_done, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // The default button answers Return and Enter wherever the focus is in the view.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        // Qt gives a default button its key handling only inside a dialog, and this view is a
        // plain widget, so the keys need shortcuts. Return is the main key and Enter the keypad's,
        // hence two.
        auto *shortcut = new QShortcut(key, this);
        // The default context would cover the whole window; this one needs the focus on the view
        // or a child of it.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Goes through the button, so a key press shows as a click and emits clicked, which is
        // passed on as done().
        connect(shortcut, &QShortcut::activated, m_done, &QAbstractButton::animateClick);
    }
}

} // namespace calmport
