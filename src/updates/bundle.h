#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace calmport {

// A portable install: one folder holding bin/calmport and an Info.json with the program's
// identity (CFBundleIdentifier, CFBundleShortVersionString, CFBundleVersion). The value is
// read once and never changes, so it may be shared between threads.
class Bundle
{
public:
    // The folder at `path` with whatever Info.json it holds (a missing or unreadable one
    // gives no identity at all).
    explicit Bundle(const QString &path);

    // The running program's bundle, found once from the executable's own location.
    static const Bundle &running();
    // <bundle> for an executable at <bundle>/bin/<name>; empty when it is not in a "bin" folder.
    static QString folderOfExecutable(const QString &executablePath);
    // A folder that really is a bundle: an Info.json object and an executable bin/calmport.
    static std::optional<Bundle> open(const QString &path);

    QString path() const { return m_path; }
    QString fileName() const;
    QString executable() const;
    std::optional<QString> identifier() const { return text(QStringLiteral("CFBundleIdentifier")); }
    std::optional<QString> shortVersion() const { return text(QStringLiteral("CFBundleShortVersionString")); }
    std::optional<QString> buildVersion() const { return text(QStringLiteral("CFBundleVersion")); }

    // Installed copies live directly in a folder named "Applications"; only they update
    // themselves and send usage events. A distribution install under /usr never counts.
    bool isInstalled() const { return m_installed; }

private:
    std::optional<QString> text(const QString &key) const;

    QString m_path;
    std::optional<QJsonObject> m_info;
    bool m_installed = false;
};

} // namespace calmport
