/*
 * Lays out a static page as one centred column with the icon, name, version, web link and a note.
 * The constructor builds it once from the values passed in; the stretches above and below share
 * the spare height and keep the column in the middle.
 */
#include "about_tab.h"

#include "app_icon.h"
#include "platform_texts.h"
#include "theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace calmport {
namespace {

QString textOrDash(const QVariantMap &info, const QString &key)
{
    // A missing key gives an invalid variant, which fails the type check too. A number is also
    // shown as a dash, not converted.
    const QVariant value = info.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("-");
}

} // namespace

AboutTab::AboutTab(const QVariantMap &appInfo, const QString &webHost, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addStretch(1);

    auto *icon = new QLabel(this);
    // With the device pixel ratio, a 2x screen gets 192 real pixels for the 96 logical ones, so
    // the icon stays sharp.
    icon->setPixmap(AppIcon::icon().pixmap(QSize(96, 96), devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto *name = new QLabel(QStringLiteral("Calmport"), this);
    name->setFont(Theme::title2());
    layout->addWidget(name, 0, Qt::AlignHCenter);

    auto *version = new QLabel(versionLine(appInfo), this);
    version->setFont(Theme::body());
    Theme::makeSecondary(version);
    layout->addWidget(version, 0, Qt::AlignHCenter);

    // The host lands both in an attribute and in the visible text, so it is escaped for both.
    auto *link = new QLabel(QStringLiteral("<a href=\"https://%1/\">%1</a>").arg(webHost.toHtmlEscaped()), this);
    link->setObjectName(QStringLiteral("link"));
    link->setFont(Theme::body());
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    layout->addWidget(link, 0, Qt::AlignHCenter);

    auto *note = new QLabel(PlatformTexts::aboutNote, this);
    note->setFont(Theme::caption());
    Theme::makeSecondary(note);
    layout->addWidget(note, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

QString AboutTab::versionLine(const QVariantMap &appInfo)
{
    return QStringLiteral("Version ") + textOrDash(appInfo, QStringLiteral("CFBundleShortVersionString")) + QStringLiteral(" (") +
           textOrDash(appInfo, QStringLiteral("CFBundleVersion")) + u')';
}

} // namespace calmport
