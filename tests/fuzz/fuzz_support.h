#pragma once

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace calmport::fuzz {

// A fault the sanitizers cannot see: libFuzzer keeps the input that led here.
#define CALMPORT_FUZZ_CHECK(condition)                                                                                                  \
    do {                                                                                                                               \
        if (!(condition)) {                                                                                                            \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                                       \
            std::abort();                                                                                                              \
        }                                                                                                                              \
    } while (false)

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Calmport's warnings about bad input are expected by the thousand; they would only slow the run.
inline void quietLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("calmport.*=false"));
}

// One folder for the whole run, removed when it ends.
inline const QTemporaryDir &scratch()
{
    static const QTemporaryDir folder;
    return folder;
}

inline void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    CALMPORT_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size());
}

} // namespace calmport::fuzz
