#include "archive_image.h"

#include "file_tree.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QSet>

#include <cstdlib>
#include <optional>

namespace calmport::ArchiveImage {
namespace {

const QString tarTool = QStringLiteral("/bin/tar");

// size stays 0 for anything but a regular file, and target stays empty unless the type is l or h.
struct Entry
{
    char type = 0;        // first letter of tar's mode column: - d l h ...
    qint64 size = 0;
    QByteArray name;
    QByteArray target;    // of a symbolic or hard link
};

// Runs tar with the arguments as a list (no shell). Its output, or nothing unless it
// started and exited with status 0 in time.
std::optional<QByteArray> runTar(const QStringList &arguments, std::chrono::milliseconds limit)
{
    QProcess tar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // parseLine matches words such as " link to " literally, so tar must not translate its output.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    tar.setProcessEnvironment(environment);
    tar.setStandardInputFile(QProcess::nullDevice());
    tar.setStandardErrorFile(QProcess::nullDevice());
    // A tar that cannot be started also ends in the failure branch below, because waitForFinished
    // then returns false.
    tar.start(tarTool, arguments);
    // waitForFinished keeps draining the output pipe, so a long listing cannot stall tar.
    if (!tar.waitForFinished(int(limit.count()))) {
        tar.kill();
        // Waits without a limit so that the killed process is gone before the QProcess object is
        // destroyed.
        tar.waitForFinished(-1);
        return std::nullopt;
    }
    const QByteArray output = tar.readAllStandardOutput();
    // After a crash the exit code means nothing, so the exit status is tested first.
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return std::nullopt;
    return output;
}

// One name in tar's C quoting ("..." with backslash escapes) starting at `at`.
std::optional<QByteArray> unquote(const QByteArray &line, qsizetype &at)
{
    // On success `at` is left just past the closing quote, where the caller goes on reading.
    if (at >= line.size() || line[at] != '"')
        return std::nullopt;
    QByteArray text;
    for (++at; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            ++at;
            return text;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++at >= line.size())
            return std::nullopt;
        const char e = line[at];
        // Up to three octal digits stand for one byte: \303\251 gives 0xC3 0xA9, the UTF-8 form of
        // an e with acute accent.
        if (e >= '0' && e <= '7') {
            int value = 0;
            int digits = 0;
            for (; digits < 3 && at < line.size() && line[at] >= '0' && line[at] <= '7'; ++digits, ++at)
                value = value * 8 + (line[at] - '0');
            // The digit loop stops one past the last digit, and the outer loop steps forward
            // again, so one step back keeps the next character from being skipped.
            --at;
            text += char(value);
            continue;
        }
        switch (e) {
        case 'a': text += '\a'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'v': text += '\v'; break;
        case '\\': text += '\\'; break;
        case '"': text += '"'; break;
        case '?': text += '?'; break;
        default: return std::nullopt;
        }
    }
    // The line ended before the closing quote.
    return std::nullopt;
}

// A line of `tar -tv --quoting-style=c --numeric-owner --full-time`:
//   <mode> <uid>/<gid> <size> <date> <time> "<name>"[ -> "<target>"| link to "<target>"]
std::optional<Entry> parseLine(const QByteArray &line)
{
    // None of the columns before the name can hold a quote, so the first one marks where the name
    // starts.
    qsizetype at = line.indexOf('"');
    if (at < 0)
        return std::nullopt;
    // simplified() folds tar's padding: "-rw-r--r-- 0/0    1234 <date> <time> " becomes five
    // columns, with the size in columns[2].
    const QList<QByteArray> columns = line.left(at).simplified().split(' ');
    if (columns.size() != 5 || columns[0].isEmpty())
        return std::nullopt;
    Entry entry;
    entry.type = columns[0][0];
    // Only regular files need a size. Device entries show their device numbers in that column;
    // they parse here and are turned down by listingIsSafe.
    if (entry.type == '-') {
        bool ok = false;
        entry.size = columns[2].toLongLong(&ok);
        if (!ok || entry.size < 0)
            return std::nullopt;
    }
    const auto name = unquote(line, at);
    if (!name)
        return std::nullopt;
    entry.name = *name;
    const QByteArray rest = line.mid(at);
    const QByteArray symlinkMark = " -> ";
    const QByteArray hardlinkMark = " link to ";
    qsizetype targetAt = -1;
    // What follows the name must fit the type exactly: a link needs its own mark, and any other
    // entry must end at the closing quote.
    if (entry.type == 'l' && rest.startsWith(symlinkMark))
        targetAt = at + symlinkMark.size();
    else if (entry.type == 'h' && rest.startsWith(hardlinkMark))
        targetAt = at + hardlinkMark.size();
    else if (!rest.isEmpty() || entry.type == 'l' || entry.type == 'h')
        return std::nullopt;
    if (targetAt >= 0) {
        const auto target = unquote(line, targetAt);
        // Text after the target's closing quote makes the line unreadable too.
        if (!target || targetAt != line.size())
            return std::nullopt;
        entry.target = *target;
    }
    return entry;
}

// The parts of an archive path; nothing for absolute paths and any "..".
std::optional<QList<QByteArray>> parts(const QByteArray &path)
{
    // "./app//bin/" gives app and bin. "./" gives an empty list, which is a success and means the
    // root of the tree itself.
    if (path.isEmpty() || path.startsWith('/'))
        return std::nullopt;
    QList<QByteArray> result;
    for (const QByteArray &part : path.split('/')) {
        if (part == "..")
            return std::nullopt;
        if (!part.isEmpty() && part != ".")
            result.append(part);
    }
    return result;
}

// Whether a relative link target, read from the link's own folder, stays inside the tree.
bool staysInside(const QList<QByteArray> &linkParts, const QByteArray &target)
{
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    // Starts from the folder that holds the link. For a link app/lib/x the target "../../y" climbs
    // to the root and is accepted, while "../../../y" finds nothing left to remove and is refused.
    // This works on the text alone; linksStayInside looks at the real tree later.
    QList<QByteArray> where = linkParts.mid(0, linkParts.size() - 1);
    for (const QByteArray &part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (where.isEmpty())
                return false;
            where.removeLast();
        } else {
            where.append(part);
        }
    }
    return true;
}

// Adds `size` to `total` unless that passes `limit` (total stays within it, so no overflow).
bool addWithin(qint64 &total, qint64 size, qint64 limit)
{
    if (size > limit - total)
        return false;
    total += size;
    return true;
}

bool listingIsSafe(const QByteArray &listing, qint64 maxUnpackedBytes)
{
    QList<QList<QByteArray>> paths;
    QSet<QByteArray> links;
    QHash<QByteArray, qint64> fileSizes; // what a hard link to each file will be copied as
    qint64 total = 0;
    for (const QByteArray &line : listing.split('\n')) {
        if (line.isEmpty())
            continue;
        const auto entry = parseLine(line);
        // A name that is not UTF-8 could not be shown or checked by the rest of the program.
        if (!entry || !entry->name.isValidUtf8() || !entry->target.isValidUtf8())
            return false;
        const auto path = parts(entry->name);
        if (!path || (path->isEmpty() && entry->type != 'd'))
            return false;
        switch (entry->type) {
        case 'd':
            break;
        case '-': // a sparse file too, at the size it will have
            if (!addWithin(total, entry->size, maxUnpackedBytes))
                return false;
            fileSizes.insert(path->join('/'), entry->size);
            break;
        case 'l':
            if (!staysInside(*path, entry->target))
                return false;
            links.insert(path->join('/'));
            break;
        case 'h': {
            // Unpacked as a second name of one file, but installed as a copy of it.
            const auto target = parts(entry->target);
            if (!target || target->isEmpty())
                return false;
            const auto size = fileSizes.value(target->join('/'), -1);
            if (size < 0 || !addWithin(total, size, maxUnpackedBytes))
                return false;
            fileSizes.insert(path->join('/'), size);
            paths.append(*target);
            break;
        }
        default: // devices, pipes, sockets
            return false;
        }
        paths.append(*path);
    }
    // Nothing may be written through a link that the archive itself places.
    for (const auto &path : paths) {
        for (qsizetype length = 1; length < path.size(); ++length) {
            if (links.contains(path.mid(0, length).join('/')))
                return false;
        }
    }
    return true;
}

// After unpacking, as the copy will see the tree: every link resolves to something inside the
// mount point, and the files come to no more than the listing allowed.
bool unpackedIsSafe(const QString &mountPoint, qint64 maxUnpackedBytes)
{
    char *canonical = ::realpath(QFile::encodeName(mountPoint).constData(), nullptr);
    if (!canonical)
        return false;
    const QByteArray root(canonical);
    std::free(canonical);
    const bool linksInside = FileTree::walk(mountPoint, [&root](const QByteArray &path, const struct stat &info) {
        if (!S_ISLNK(info.st_mode))
            return true;
        char *resolved = ::realpath(path.constData(), nullptr);
        if (!resolved)
            return false;
        const QByteArray target(resolved);
        std::free(resolved);
        return target == root || target.startsWith(root + '/');
    });
    const auto bytes = linksInside ? FileTree::bytesToCopy(mountPoint) : std::nullopt;
    return bytes && *bytes <= maxUnpackedBytes;
}

// remove() deletes the folder as well as its contents, so it is made again, open to the user
// alone.
void empty(const QString &mountPoint)
{
    FileTree::remove(mountPoint);
    FileTree::makePrivateFolder(mountPoint);
}

} // namespace

bool attach(const QString &image, const QString &mountPoint, const Limits &limits)
{
    const auto listing = runTar({QStringLiteral("--list"), QStringLiteral("--verbose"), QStringLiteral("--gzip"),
                                 QStringLiteral("--absolute-names"), QStringLiteral("--quoting-style=c"),
                                 QStringLiteral("--numeric-owner"), QStringLiteral("--full-time"),
                                 QStringLiteral("--file"), image},
                                limits.toolTime);
    if (!listing || !listingIsSafe(*listing, limits.maxUnpackedBytes))
        return false;
    const auto extracted = runTar({QStringLiteral("--extract"), QStringLiteral("--gzip"), QStringLiteral("--file"), image,
                                   QStringLiteral("--directory"), mountPoint, QStringLiteral("--no-same-owner"),
                                   QStringLiteral("--no-same-permissions"), QStringLiteral("--no-overwrite-dir"),
                                   QStringLiteral("--no-acls"), QStringLiteral("--no-xattrs"), QStringLiteral("--no-selinux")},
                                  limits.toolTime);
    if (!extracted || !unpackedIsSafe(mountPoint, limits.maxUnpackedBytes)) {
        empty(mountPoint);
        return false;
    }
    return true;
}

// Unlike empty(), this takes the mount point folder away too.
void detach(const QString &mountPoint)
{
    FileTree::remove(mountPoint);
}

} // namespace calmport::ArchiveImage
