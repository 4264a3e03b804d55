/*
 * Makes application bundles for tests and reads folders back for comparison. A bundle comes about
 * in two ways: writeBundle() puts a small one straight on disk, while bundleEntries() describes a
 * fuller one as JSON that makeArchive() passes to a Python script to pack. bundleInfo() supplies
 * the Info.json object for either. treeSnapshot() and folderEntries() only read, so a test can
 * call them before and after an operation and compare the results.
 */
#include "test_bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtDebug>

#include <dirent.h>

namespace calmport::test {

bool writeBundle(const QString &path, const QJsonObject &info, const QByteArray &executable)
{
    // Creates missing parents, path itself included, and also succeeds when the folder is already
    // there.
    if (!QDir().mkpath(path + QStringLiteral("/bin")))
        return false;
    QFile infoFile(path + QStringLiteral("/Info.json"));
    QFile program(path + QStringLiteral("/bin/calmport"));
    // The steps run left to right and stop at the first failure, which can leave a partly written
    // bundle behind. The size comparison lets an empty executable pass, as 0 == 0. The permissions
    // add up to 0755.
    return infoFile.open(QIODevice::WriteOnly | QIODevice::Truncate) && infoFile.write(QJsonDocument(info).toJson()) > 0
        && program.open(QIODevice::WriteOnly | QIODevice::Truncate) && program.write(executable) == executable.size()
        && program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                  | QFile::ReadOther | QFile::ExeOther);
}

QJsonObject bundleInfo(const QString &version, const QString &identifier)
{
    QJsonObject info{{QStringLiteral("CFBundleIdentifier"), identifier}, {QStringLiteral("CFBundleVersion"), QStringLiteral("100")}};
    // An empty version leaves the key out altogether instead of storing an empty string;
    // CFBundleVersion stays "100" in either case.
    if (!version.isEmpty())
        info.insert(QStringLiteral("CFBundleShortVersionString"), version);
    return info;
}

QByteArray makeArchive(const QJsonArray &entries)
{
    QTemporaryDir dir;
    // The folder goes when the function returns, so the archive is handed back as bytes and not as
    // a path.
    const QString out = dir.path() + QStringLiteral("/image.tar.gz");
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // CALMPORT_SOURCE_DIR must name the source tree, or the script isn't found and the result is
    // empty.
    python.start(QStringLiteral("/usr/bin/python3"), {qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/tests/support/make_archive.py"), out});
    python.write(QJsonDocument(entries).toJson());
    // Marks the end of the input, so a script that reads its standard input to the end can go on.
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning() << "make_archive.py failed";
        return {};
    }
    QFile archive(out);
    return archive.open(QIODevice::ReadOnly) ? archive.readAll() : QByteArray();
}

QJsonArray bundleEntries(const QString &folder, const QJsonObject &info, const QString &executable)
{
    // data is the target for a symlink and the content for the rest. Empty content and a negative
    // mode leave their keys out, so the script sees no value for them.
    const auto entry = [](const QString &name, const QString &type, const QString &data = {}, int mode = -1) {
        QJsonObject object{{QStringLiteral("name"), name}, {QStringLiteral("type"), type}};
        if (type == QStringLiteral("symlink"))
            object.insert(QStringLiteral("target"), data);
        else if (!data.isEmpty())
            object.insert(QStringLiteral("data"), data);
        if (mode >= 0)
            object.insert(QStringLiteral("mode"), mode);
        return object;
    };
    // Each folder comes before what lies in it. The mode 0755 is octal and appears in the JSON as
    // 493. The link's target is relative to share, so ../bin/calmport leads to the bundle's own
    // program wherever it is unpacked.
    return {
        entry(folder + QLatin1Char('/'), QStringLiteral("dir")),
        entry(folder + QStringLiteral("/Info.json"), QStringLiteral("file"), QString::fromUtf8(QJsonDocument(info).toJson())),
        entry(folder + QStringLiteral("/bin/"), QStringLiteral("dir")),
        entry(folder + QStringLiteral("/bin/calmport"), QStringLiteral("file"), executable, 0755),
        entry(folder + QStringLiteral("/share/"), QStringLiteral("dir")),
        entry(folder + QStringLiteral("/share/calmport"), QStringLiteral("symlink"), QStringLiteral("../bin/calmport")),
    };
}

QMap<QString, QByteArray> treeSnapshot(const QString &path)
{
    QMap<QString, QByteArray> snapshot;
    // System makes broken links show up, and without FollowSymlinks the walk doesn't enter linked
    // folders.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Qt's flags in hexadecimal, with a digit each for owner, current user, group and others:
        // the caller's own file of mode 0755 gives 7755.
        QByteArray description = QByteArray::number(int(info.permissions()), 16) + ' ';
        // Must come before isDir(), which follows links and would report a link to a folder as a
        // folder.
        if (info.isSymLink()) {
            description += "link " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            description += "folder";
        } else {
            QFile file(info.filePath());
            // The marker keeps an unreadable file apart from an empty one.
            description += "file " + (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
        // Relative keys let trees in different places match, and the map's sorting makes the order
        // of the walk irrelevant.
        snapshot.insert(QDir(path).relativeFilePath(info.filePath()), description);
    }
    return snapshot;
}

QStringList folderEntries(const QString &path)
{
    // By the file system's own names: Qt's listings skip those that are not UTF-8.
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    // A folder that can't be opened gives the same empty list as an empty one.
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        // Copied at once, because the next readdir() may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    // readdir() promises no order, so sorting makes the list comparable.
    names.sort();
    return names;
}

} // namespace calmport::test
