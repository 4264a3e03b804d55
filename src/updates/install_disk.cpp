/*
 * Ejects read-only media that hold a bundle matching the running one. The kernel's mount table is
 * parsed into volumes, these are filtered by location, read-only state and bundle identity, and
 * the remaining mount points go to the ejector. The overload without arguments supplies the real
 * table and ejector, while the other works on whatever it is given.
 */
#include "install_disk.h"

#include "udisks_ejector.h"

#include <QFile>

namespace calmport::InstallDisk {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
QString unescape(const QByteArray &field)
{
    QByteArray text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // \040 is octal for 32, a space. A backslash whose next three characters are not an octal
        // number is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text += char(value);
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return QFile::decodeName(text);
}

bool hasOption(const QByteArray &options, const char *option)
{
    return options.split(',').contains(QByteArray(option));
}

} // namespace

bool isInstalled()
{
    return Bundle::running().isInstalled();
}

QList<MountedVolume> parseMountInfo(const QByteArray &mountInfo)
{
    // ID parent major:minor root mount-point options [optional...] - type source super-options
    QList<MountedVolume> volumes;
    for (const QByteArray &line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Optional fields start at index 6 and vary in number, so the lone "-" has to be searched
        // for. Finding it also proves that fields[4] and fields[5] exist; the empty last line is
        // skipped here.
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        if (separator < 0)
            continue;
        // A volume is read-only if either the mount or the file system says so. The file system's
        // options stand three fields after the separator, behind type and source.
        const bool readOnly = hasOption(fields[5], "ro") || (separator + 3 < fields.size() && hasOption(fields[separator + 3], "ro"));
        volumes.append({unescape(fields[4]), readOnly});
    }
    return volumes;
}

void ejectIfInstalled(const Bundle &running, const QList<MountedVolume> &volumes, VolumeEjector &ejector, const QString &fileRoot)
{
    if (!running.isInstalled())
        return;
    const auto identifier = running.identifier();
    if (!identifier)
        return;
    const QString fileName = running.fileName();
    for (const MountedVolume &volume : volumes) {
        if (!volume.mountPoint.startsWith(QStringLiteral("/media/")) && !volume.mountPoint.startsWith(QStringLiteral("/run/media/")))
            continue;
        if (!volume.readOnly)
            continue;
        const auto copy = Bundle::open(fileRoot + volume.mountPoint + QLatin1Char('/') + fileName);
        // identifier holds a value at this point, so a bundle without one never matches.
        if (!copy || copy->identifier() != identifier)
            continue;
        // The result is ignored and the loop goes on, so several matching volumes can be ejected.
        ejector.eject(volume.mountPoint);
    }
}

void ejectIfInstalled()
{
    const Bundle &running = Bundle::running();
    // Leaves before the table is read or an ejector is created when there is nothing to do.
    if (!running.isInstalled())
        return;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    // A table that cannot be opened counts as empty, and nothing is ejected.
    const QList<MountedVolume> volumes = table.open(QIODevice::ReadOnly) ? parseMountInfo(table.readAll()) : QList<MountedVolume>{};
    UDisksEjector ejector;
    ejectIfInstalled(running, volumes, ejector);
}

} // namespace calmport::InstallDisk
