#pragma once

#include <QVariantMap>
#include <QWidget>

namespace calmport {

// The program's icon, name, version and web link.
class AboutTab : public QWidget
{
    Q_OBJECT
public:
    AboutTab(const QVariantMap &appInfo, const QString &webHost, QWidget *parent = nullptr);

    // "Version 1.2 (34)", with "-" for a value that is missing or not text.
    static QString versionLine(const QVariantMap &appInfo);
};

} // namespace calmport
