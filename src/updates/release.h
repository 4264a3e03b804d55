#pragma once

#include <QString>
#include <QUrl>

namespace calmport {

// A version announced by the update feed.
struct Release
{
    QString version;
    QUrl url;
    QString sha256;

    friend bool operator==(const Release &, const Release &) = default;
};

} // namespace calmport
