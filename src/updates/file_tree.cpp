/*
 * Creates, copies, deletes, flushes and swaps folder trees with direct POSIX calls. The recursive
 * operations look at each path with lstat first, so a link is handled as a link, and then descend
 * through children(). A copy that fails leaves what it has written so far, and the caller has to
 * remove it.
 */
#include "file_tree.h"

#include "core/atomic_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calmport::FileTree {
namespace {

// Hidden and System bring in dot files and dangling links. Without them copies would be incomplete
// and rmdir would fail on folders that are not empty.
QStringList children(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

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

} // namespace

bool makePrivateFolder(const QString &path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

bool copy(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    struct stat info{};
    if (::lstat(source.constData(), &info) != 0)
        return false;

    if (S_ISLNK(info.st_mode)) {
        // The extra byte reveals a target that grew after lstat: a 5-character target gets a
        // 6-byte buffer, and a result of 6 is refused as possibly cut short. Where the size is
        // reported as 0, 4096 bytes are used.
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

    // The folder is writable by its owner while it is filled. The original bits, which may forbid
    // writing, are set only after the last child.
    if (::mkdir(target.constData(), 0700) != 0)
        return false;
    for (const QString &name : children(from)) {
        if (!copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    }
    return ::chmod(target.constData(), info.st_mode & 07777) == 0;
}

void remove(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info{};
    if (::lstat(native.constData(), &info) != 0)
        return;
    // Links arrive here too, so the link is deleted and its target is left alone.
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    // Listing a folder and deleting its entries needs all three owner bits.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(native.constData(), (info.st_mode & 07777) | S_IRWXU);
    for (const QString &name : children(path))
        remove(path + QLatin1Char('/') + name);
    ::rmdir(native.constData());
}

bool sync(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info{};
    if (::lstat(native.constData(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode))
        return true; // a link's target is flushed where it lives; the link with its folder
    if (S_ISDIR(info.st_mode)) {
        // Children are flushed before the folder that lists them.
        for (const QString &name : children(path)) {
            if (!sync(path + QLatin1Char('/') + name))
                return false;
        }
    }
    // fsync accepts a read-only descriptor, which is also the only kind a folder can be opened
    // with.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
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
