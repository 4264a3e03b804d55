// The settings file as a damaged disk or a hand edit may leave it: loading never fails, and
// the next write and load give back what was written.
#include "fuzz_support.h"

#include "core/settings.h"

#include <QDir>

using namespace calmport;
using namespace calmport::fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString folder = scratch().filePath(QStringLiteral("settings"));
    QDir(folder).removeRecursively();
    CALMPORT_FUZZ_CHECK(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/settings.json");
    writeFile(path, bytes(data, size));
    const QString key = QStringLiteral("fuzz.written");
    {
        Settings settings(path);
        (void)settings.stringList(QStringLiteral("favoriteAddresses"));
        (void)settings.dictionary(QStringLiteral("devices"));
        settings.setObject(key, QVariant(QVariantList{QStringLiteral("a"), qint64(-7), QByteArray("\0\xff", 2)}));
    }
    const Settings reloaded(path);
    const auto list = reloaded.object(key);
    CALMPORT_FUZZ_CHECK(list && list->toList() == (QVariantList{QStringLiteral("a"), qint64(-7), QByteArray("\0\xff", 2)}));
    // What was written reads back without a second file moved aside.
    CALMPORT_FUZZ_CHECK(QDir(folder).entryList(QDir::Files).size() <= 2);
    return 0;
}
