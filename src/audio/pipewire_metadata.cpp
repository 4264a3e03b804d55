/*
 * Runs pw-metadata as a child process from coroutines, to write the applied default sink and to
 * read the headset autoswitch setting. Starting and finishing are awaited in turn, each for at
 * most toolTimeout, so one call can take about four seconds. A tool that does not start gives
 * nothing; a later failure gives false when writing and nothing when reading.
 */
#include "pipewire_metadata.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <QCoroProcess>

#include <chrono>

namespace calmport {
namespace {
constexpr std::chrono::milliseconds toolTimeout = std::chrono::seconds{2};
} // namespace

QCoro::Task<std::optional<bool>> setAppliedDefaultSink(QString name)
{
    QProcess tool;
    tool.setProgram(QStringLiteral("pw-metadata"));
    // Arguments, never a shell; the name goes in as a JSON string, escaped.
    tool.setArguments({QStringLiteral("-n"), QStringLiteral("default"), QStringLiteral("0"), QStringLiteral("default.audio.sink"),
                       QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("name"), name}}).toJson(QJsonDocument::Compact)), QStringLiteral("Spa:String:JSON")});
    // Success is judged by the exit alone, so the output is dropped.
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    auto starting = qCoro(tool).start(QIODevice::ReadOnly, toolTimeout);
    if (!co_await starting)
        co_return std::nullopt;
    auto finishing = qCoro(tool).waitForFinished(toolTimeout);
    const bool finished = co_await finishing; // one that hangs is killed with `tool`
    co_return finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

std::optional<bool> headsetAutoswitchIn(const QString &listing)
{
    if (!listing.contains(QStringLiteral("\"sm-settings\"")))
        return std::nullopt;
    static const QRegularExpression line(QStringLiteral("key:'bluetooth\\.autoswitch-to-headset-profile'\\s+value:'([^']*)'"));
    const auto match = line.match(listing);
    // Only 'false' turns it off: a listing that names sm-settings but lacks the key gives true, as
    // does value:'true'.
    return !match.hasMatch() || match.captured(1).trimmed() != QStringLiteral("false");
}

QCoro::Task<std::optional<bool>> headsetAutoswitch()
{
    QProcess tool;
    tool.setProgram(QStringLiteral("pw-metadata"));
    tool.setArguments({QStringLiteral("-n"), QStringLiteral("sm-settings")});
    // Standard output stays captured, as the listing is read from it below.
    tool.setStandardErrorFile(QProcess::nullDevice());
    auto starting = qCoro(tool).start(QIODevice::ReadOnly, toolTimeout);
    if (!co_await starting)
        co_return std::nullopt;
    auto finishing = qCoro(tool).waitForFinished(toolTimeout);
    // The exit code is not consulted: after a normal exit the listing itself decides, and one
    // without sm-settings gives nothing.
    if (!co_await finishing || tool.exitStatus() != QProcess::NormalExit)
        co_return std::nullopt;
    co_return headsetAutoswitchIn(QString::fromUtf8(tool.readAllStandardOutput()));
}

} // namespace calmport
