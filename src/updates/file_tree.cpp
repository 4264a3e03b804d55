#include "file_tree.h"

#include "core/atomic_file.h"

#include <QFile>
#include <QList>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calmport::FileTree {
namespace {

bool copyFile(const QByteArray &from, const QByteArray &to, mode_t mode)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    // O_EXCL makes the copy fail rather than overwrite a file that already exists.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero is the end of the file; a negative result is a real error.
            ok = got == 0;
            break;
        }
        if (!writeAll(out, buffer, std::size_t(got))) {
            ok = false;
            break;
        }
    }
    // The mode given to open() was cut by the umask; the copy keeps the original bits.
    ok = ::fchmod(out, mode & 07777) == 0 && ok;
    // close() can report a delayed write error, so its result counts. It stands before "&& ok" so
    // that it runs even after an earlier failure.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

// The names in a folder as the file system holds them: Qt's folder listings skip names that
// are not valid UTF-8, and a tree walk must see everything in the tree.
std::optional<QList<QByteArray>> children(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return std::nullopt;
    QList<QByteArray> names;
    for (;;) {
        errno = 0; // readdir's end and its failure differ only in errno
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete ? std::optional(names) : std::nullopt;
}

bool walkFrom(const QByteArray &path, const Visitor &visit)
{
    struct stat info{};
    if (::lstat(path.constData(), &info) != 0 || !visit(path, info))
        return false;
    if (!S_ISDIR(info.st_mode))
        return true;
    const auto names = children(path);
    if (!names)
        return false;
    return std::all_of(names->begin(), names->end(), [&](const QByteArray &name) { return walkFrom(path + '/' + name, visit); });
}

bool copyTree(const QByteArray &source, const QByteArray &target)
{
    struct stat info{};
    if (::lstat(source.constData(), &info) != 0)
        return false;

    if (S_ISLNK(info.st_mode)) {
        QByteArray link(info.st_size > 0 ? info.st_size + 1 : 4096, '\0');
        const ssize_t length = ::readlink(source.constData(), link.data(), size_t(link.size()));
        if (length < 0 || length >= link.size())
            return false;
        link.truncate(length);
        return ::symlink(link.constData(), target.constData()) == 0;
    }
    if (S_ISREG(info.st_mode))
        return copyFile(source, target, info.st_mode);
    if (!S_ISDIR(info.st_mode))
        return false;

    if (::mkdir(target.constData(), 0700) != 0)
        return false;
    const auto names = children(source);
    if (!names)
        return false;
    for (const QByteArray &name : *names) {
        if (!copyTree(source + '/' + name, target + '/' + name))
            return false;
    }
    return ::chmod(target.constData(), info.st_mode & 07777) == 0;
}

void removeTree(const QByteArray &path)
{
    struct stat info{};
    if (::lstat(path.constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(path.constData(), (info.st_mode & 07777) | S_IRWXU);
    for (const QByteArray &name : children(path).value_or(QList<QByteArray>{}))
        removeTree(path + '/' + name);
    ::rmdir(path.constData());
}

bool syncTree(const QByteArray &path)
{
    struct stat info{};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode))
        return true; // a link's target is flushed where it lives; the link with its folder
    if (S_ISDIR(info.st_mode)) {
        const auto names = children(path);
        if (!names)
            return false;
        for (const QByteArray &name : *names) {
            if (!syncTree(path + '/' + name))
                return false;
        }
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool makePrivateFolder(const QString &path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

bool walk(const QString &root, const Visitor &visit)
{
    return walkFrom(QFile::encodeName(root), visit);
}

std::optional<qint64> bytesToCopy(const QString &root)
{
    qint64 total = 0;
    const bool copyable = walk(root, [&total](const QByteArray &, const struct stat &info) {
        if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode))
            return true;
        // Each name of a hard-linked file is written out in full, holes of a sparse one too.
        return S_ISREG(info.st_mode) && !__builtin_add_overflow(total, qint64(info.st_size), &total);
    });
    return copyable ? std::optional(total) : std::nullopt;
}

bool copy(const QString &from, const QString &to)
{
    return copyTree(QFile::encodeName(from), QFile::encodeName(to));
}

void remove(const QString &path)
{
    removeTree(QFile::encodeName(path));
}

bool sync(const QString &path)
{
    return syncTree(QFile::encodeName(path));
}

bool exchange(const QString &a, const QString &b, RenameExchange renameExchange)
{
    const QByteArray first = QFile::encodeName(a);
    const QByteArray second = QFile::encodeName(b);
    const int swapped = renameExchange ? renameExchange(first.constData(), second.constData())
                                       : ::renameat2(AT_FDCWD, first.constData(), AT_FDCWD, second.constData(), RENAME_EXCHANGE);
    if (swapped == 0)
        return true;
    // Only errors that mean "exchange not supported" lead on to the two renames; others, such as
    // ENOENT, are final. A function passed in must therefore set errno.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // Two renames: the folder at b waits beside a until a has taken its place.
    const QByteArray aside = first + ".previous";
    // If this first rename fails, nothing has changed yet.
    if (::rename(second.constData(), aside.constData()) != 0)
        return false;
    // Until this rename is done, nothing exists at b.
    if (::rename(first.constData(), second.constData()) != 0) {
        ::rename(aside.constData(), second.constData());
        return false;
    }
    // The old folder goes back to a's name, as after an exchange; where it stays does not
    // matter to the caller, which removes a's folder either way.
    ::rename(aside.constData(), first.constData());
    return true;
}

} // namespace calmport::FileTree
