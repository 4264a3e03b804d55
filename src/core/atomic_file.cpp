/*
 * Replaces files through a temporary twin that is renamed over the target, and sweeps up twins
 * left by dead writers. Both sides build the twin's name with temporaryStem(), so the sweep looks
 * for the names the write creates. A write that fails after creating its twin removes it and
 * reports through fail(), which words the errno of the failed call.
 */
#include "atomic_file.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calmport {
namespace {

bool fail(QString *error, const QString &what)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// The temporary twin of a file: hidden, beside it, with a random tail.
QString temporaryStem(const QFileInfo &info)
{
    // For settings.json this gives .settings.json.tmp- in the same folder, which matters because
    // rename() cannot cross file systems.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-");
}

} // namespace

void removeStaleTemporaries(const QString &path)
{
    const QFileInfo info(path);
    const QString stem = QFileInfo(temporaryStem(info)).fileName();
    // The six question marks stand for the six characters mkostemp() puts in place of XXXXXX;
    // QDir::Hidden is needed for the leading dot.
    const QStringList names = QDir(info.absolutePath()).entryList({stem + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QByteArray temp = QFile::encodeName(info.absolutePath() + u'/' + name);
        const int fd = ::open(temp.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A writer holds its lock until the rename; a dead one holds nothing.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(temp.constData());
        ::close(fd);
    }
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // write() may take fewer bytes than asked: of 100 bytes, a first 60 leaves `done` at 60
        // and the next turn sends the other 40.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &contents, QString *error)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(error, QStringLiteral("cannot create ") + folder);

    QByteArray temp = QFile::encodeName(temporaryStem(info) + QStringLiteral("XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create a temporary file in ") + folder);
    // Marks the file as in use, so a start meanwhile does not take it for a crash's leftover.
    ::flock(fd, LOCK_EX);
    ::fchmod(fd, 0600);
    if (!writeAll(fd, contents.constData(), std::size_t(contents.size())) || ::fsync(fd) != 0) {
        // close() and unlink() may change errno, which fail() is about to read.
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot write ") + QFile::decodeName(temp));
    }
    ::close(fd);
    if (::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int saved = errno;
        ::unlink(temp.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot replace ") + path);
    }
    // Make the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new contents are in place by now, so a folder that cannot be opened does not turn the
    // write into a failure.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace calmport
