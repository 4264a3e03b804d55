/*
 * Builds a Bundle from a folder path by cleaning the path, parsing the Info.json in it and looking
 * at the parent folder's name, all in the constructor. running() derives that path from the link
 * /proc/self/exe, and open() also demands a parsed object and an executable file. Text lookups
 * afterwards use the parsed object in memory.
 */
#include "bundle.h"

#include "core/bounded_read.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace calmport {
namespace {

constexpr qint64 maxInfoBytes = 1024 * 1024;

std::optional<QJsonObject> readInfo(const QString &bundlePath)
{
    if (bundlePath.isEmpty())
        return std::nullopt;
    QFile file(bundlePath + QStringLiteral("/Info.json"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxInfoBytes)
        return std::nullopt;
    // The file can grow after the size test, so the bytes actually read are measured again;
    // exactly 1048576 still pass.
    const QByteArray bytes = readAtMost(file, maxInfoBytes);
    if (bytes.size() > maxInfoBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// m_path must stay declared before m_info, because readInfo takes the cleaned path from it.
Bundle::Bundle(const QString &path)
    : m_path(path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
    , m_info(readInfo(m_path))
{
    // Decided once from where the bundle was found; moving it later changes nothing.
    if (!m_path.isEmpty() && m_path != QStringLiteral("/"))
        m_installed = QFileInfo(QFileInfo(m_path).path()).fileName() == QStringLiteral("Applications");
}

const Bundle &Bundle::running()
{
    static const Bundle bundle(folderOfExecutable(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))));
    return bundle;
}

QString Bundle::folderOfExecutable(const QString &executablePath)
{
    if (executablePath.isEmpty())
        return {};
    const QFileInfo executable(executablePath);
    // For /opt/x/bin/calmport this is /opt/x/bin, whose last part is "bin", so the result is
    // /opt/x.
    const QFileInfo bin(executable.path());
    if (bin.fileName() != QStringLiteral("bin"))
        return {};
    return bin.path();
}

std::optional<Bundle> Bundle::open(const QString &path)
{
    Bundle bundle(path);
    const QFileInfo executable(bundle.executable());
    if (!bundle.m_info || !executable.isFile() || !executable.isExecutable())
        return std::nullopt;
    return bundle;
}

QString Bundle::fileName() const
{
    return QFileInfo(m_path).fileName();
}

QString Bundle::executable() const
{
    if (m_path.isEmpty())
        return {};
    return m_path + QStringLiteral("/bin/calmport");
}

std::optional<QString> Bundle::text(const QString &key) const
{
    if (!m_info)
        return std::nullopt;
    const QJsonValue value = m_info->value(key);
    // A missing key reads as undefined and ends here too, as does a number.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace calmport
