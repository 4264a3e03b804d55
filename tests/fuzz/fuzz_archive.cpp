// An update archive through the system's tar: whatever the input, an archive that is taken
// unpacks to no more than the limit, with no link leading out, and its folder goes entirely.
// The input is the tar stream; it is compressed here, as a release is.
#include "fuzz_support.h"

#include "updates/archive_image.h"
#include "updates/file_tree.h"

#include <ftw.h>
#include <sys/stat.h>
#include <zlib.h>

using namespace calmport;
using namespace calmport::fuzz;

namespace {

constexpr qint64 limit = 256 * 1024;

QByteArray gzip(const QByteArray &raw)
{
    z_stream stream{};
    CALMPORT_FUZZ_CHECK(deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(raw.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    stream.avail_in = uInt(raw.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    CALMPORT_FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Counted by the C library's own walk, apart from the code under test.
struct Census
{
    qint64 bytes = 0;
    qint64 entries = 0;
    bool linkOutside = false;
};
Census census;
QByteArray censusRoot;

int count(const char *path, const struct stat *info, int type, FTW *)
{
    ++census.entries;
    if (type == FTW_F && S_ISREG(info->st_mode))
        census.bytes += info->st_size;
    if (type == FTW_SL || type == FTW_SLN) {
        char *resolved = ::realpath(path, nullptr);
        const QByteArray target = resolved ? QByteArray(resolved) : QByteArray();
        std::free(resolved);
        census.linkOutside |= !(target == censusRoot || target.startsWith(censusRoot + '/'));
    }
    return 0;
}

Census take(const QString &folder)
{
    census = {};
    char *root = ::realpath(QFile::encodeName(folder).constData(), nullptr);
    censusRoot = root ? QByteArray(root) : QByteArray();
    std::free(root);
    ::nftw(QFile::encodeName(folder).constData(), count, 16, FTW_PHYS);
    return census;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString work = scratch().filePath(QStringLiteral("work"));
    const QString image = scratch().filePath(QStringLiteral("update.tar.gz"));
    const QString mount = work + QStringLiteral("/mount");
    FileTree::remove(work);
    CALMPORT_FUZZ_CHECK(FileTree::makePrivateFolder(work) && FileTree::makePrivateFolder(mount));
    writeFile(image, gzip(bytes(data, size)));

    const bool taken = ArchiveImage::attach(image, mount, {limit, std::chrono::seconds(20)});
    const Census unpacked = take(mount);
    if (taken) {
        CALMPORT_FUZZ_CHECK(unpacked.bytes <= limit);
        CALMPORT_FUZZ_CHECK(!unpacked.linkOutside);
        // The copy the installation makes sees the same tree.
        CALMPORT_FUZZ_CHECK(FileTree::copy(mount, work + QStringLiteral("/staged")));
        CALMPORT_FUZZ_CHECK(take(work + QStringLiteral("/staged")).bytes == unpacked.bytes);
    } else {
        CALMPORT_FUZZ_CHECK(unpacked.entries == 1); // the mount point alone
    }
    FileTree::remove(work);
    CALMPORT_FUZZ_CHECK(::access(QFile::encodeName(work).constData(), F_OK) != 0);
    return 0;
}
