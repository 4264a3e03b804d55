#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

namespace calmport::test {

// Writes a bundle folder: Info.json holding `info` and an executable bin/calmport.
bool writeBundle(const QString &path, const QJsonObject &info, const QByteArray &executable = "#!/bin/sh\nexit 0\n");

// The usual identity of a test bundle in version `version` (no short version when empty).
QJsonObject bundleInfo(const QString &version, const QString &identifier = QStringLiteral("org.calmport.Calmport"));

// A .tar.gz made by tests/support/make_archive.py from entries {name, type, data, target, mode}.
QByteArray makeArchive(const QJsonArray &entries);

// Archive entries of a complete bundle folder named `folder`.
QJsonArray bundleEntries(const QString &folder, const QJsonObject &info, const QString &executable = QStringLiteral("#!/bin/sh\nexit 0\n"));

// Everything under `path` (type, permissions, link targets, contents), for comparing trees.
QMap<QString, QByteArray> treeSnapshot(const QString &path);

// The names directly inside a folder.
QStringList folderEntries(const QString &path);

} // namespace calmport::test
