/*
 * Puts new contents in a uniquely named sibling of the target, then renames it into place.
 * Failures after the sibling exists remove it first, and the reason reaches the caller as text
 * built from errno.
 */
#include "atomic_file.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calmport {
namespace {

// Reads errno, so call it straight after the failing step. It returns false so that callers can
// return its result directly.
bool fail(QString *error, const QString &what)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool writeAll(int fd, const QByteArray &contents)
{
    qsizetype done = 0;
    // write() may accept only part: of 10 bytes, if 4 go through, the next round sends 6 from
    // offset 4. Empty contents skip the loop and succeed.
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.constData() + done, size_t(contents.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &contents, QString *error)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(error, QStringLiteral("cannot create ") + folder);

    // mkostemp replaces the X's in this buffer, so later steps find the real name here.
    QByteArray temp = QFile::encodeName(info.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create a temporary file in ") + folder);
    ::fchmod(fd, 0600);
    if (!writeAll(fd, contents) || ::fsync(fd) != 0) {
        // close and unlink may change errno, which fail() still has to report.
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
    // The new file is already in place, so a failure from here on is not reported.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace calmport
