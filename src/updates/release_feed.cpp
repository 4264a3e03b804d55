/*
 * Parses the feed's JSON into a Release, giving nothing as soon as one check fails; the version
 * order, host and scheme are left to the caller.
 */
#include "release_feed.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace calmport {

std::optional<Release> decodeFeed(const QByteArray &document)
{
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;
    const QJsonObject object = json.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue sha256 = object.value(QStringLiteral("sha256"));
    // A missing member reads as undefined, so it is refused here like a number.
    if (!version.isString() || !url.isString() || !sha256.isString())
        return std::nullopt;
    const QUrl location(url.toString(), QUrl::StrictMode);
    // A relative "/a.tar.gz" counts as valid, hence the second test.
    if (!location.isValid() || location.isRelative())
        return std::nullopt;
    return Release{version.toString(), location, sha256.toString()};
}

} // namespace calmport
