#include "updater.h"

#include "archive_image.h"
#include "file_tree.h"
#include "release_feed.h"
#include "version_order.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <unistd.h>

namespace calmport {
namespace {

QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

Updater::Updater(Bundle running, WebHost host, Options options)
    : m_bundle(std::move(running))
    , m_host(std::move(host))
    , m_feed(m_host.url(QStringLiteral("/version.json")))
    , m_options(std::move(options))
{
    if (m_options.workRoot.isEmpty())
        m_options.workRoot = QDir::tempPath();
    if (!m_options.flush)
        m_options.flush = FileTree::sync;
    if (!m_options.exchange)
        m_options.exchange = [](const QString &a, const QString &b) { return FileTree::exchange(a, b); };
    if (!m_options.quit)
        m_options.quit = [] { QCoreApplication::quit(); };
    removeLeftovers();
}

void Updater::removeLeftovers() const
{
    // Work folders in the temporary folder, staging folders beside the bundle.
    static const QRegularExpression leftover(QStringLiteral("^\\.?calmport-update-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
    QStringList folders{m_options.workRoot};
    if (m_bundle.isInstalled())
        folders.append(QFileInfo(m_bundle.path()).path());
    for (const QString &folder : folders) {
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (!entry.isSymLink() && entry.ownerId() == ::getuid() && leftover.match(entry.fileName()).hasMatch())
                FileTree::remove(entry.absoluteFilePath());
        }
    }
}

bool Updater::enterPhase(Phase from, Phase to)
{
    QMutexLocker lock(&m_mutex);
    if (m_phase != from || m_cancellation.isCancelled())
        return false;
    m_phase = to;
    return true;
}

bool Updater::cancel()
{
    QMutexLocker lock(&m_mutex);
    if (m_phase == Phase::swapping || m_phase == Phase::installed)
        return false;
    m_cancellation.cancel();
    return true;
}

std::optional<Release> Updater::availableRelease()
{
    if (!m_bundle.isInstalled())
        return std::nullopt;
    const auto document = m_host.fetch(m_feed, {m_options.maxFeedBytes, m_options.feedTime, m_options.stallTime}, &m_cancellation);
    if (!document)
        return std::nullopt;
    const auto release = decodeFeed(*document);
    // Downloads come only from the feed's own host, and only over HTTPS.
    if (!release || release->url.host() != m_feed.host() || release->url.scheme() != QStringLiteral("https"))
        return std::nullopt;
    const QString running = m_bundle.shortVersion().value_or(QStringLiteral("0"));
    if (compareVersions(release->version, running) != std::strong_ordering::greater)
        return std::nullopt;
    return release;
}

std::optional<Updater::Failure> Updater::tryInstall(const Release &release)
{
    // A copy outside an Applications folder (or a distribution install) never replaces itself.
    if (!m_bundle.isInstalled() || !enterPhase(Phase::idle, Phase::installing))
        return Failure::replace;
    const auto failure = install(release, m_options.workRoot + QStringLiteral("/calmport-update-") + newID());
    QMutexLocker lock(&m_mutex);
    m_phase = failure ? Phase::idle : Phase::installed;
    return failure;
}

std::optional<Updater::Failure> Updater::install(const Release &release, const QString &work)
{
    const auto image = m_host.fetch(release.url, {m_options.maxImageBytes, m_options.downloadTime, m_options.stallTime}, &m_cancellation);
    if (!image)
        return Failure::download;

    const QByteArray digest = QCryptographicHash::hash(*image, QCryptographicHash::Sha256).toHex();
    if (QString::fromLatin1(digest) != release.sha256.toLower())
        return Failure::checksum;

    const QString mountPoint = work + QStringLiteral("/mount");
    const QString imageFile = work + QStringLiteral("/update.tar.gz");
    if (!FileTree::makePrivateFolder(work) || !FileTree::makePrivateFolder(mountPoint) || !writeFile(imageFile, *image)) {
        FileTree::remove(work);
        return Failure::download;
    }
    if (!ArchiveImage::attach(imageFile, mountPoint, {m_options.maxUnpackedBytes, m_options.toolTime})) {
        FileTree::remove(work);
        return Failure::mount;
    }
    const auto failure = replaceWith(release, mountPoint);
    ArchiveImage::detach(mountPoint);
    FileTree::remove(work);
    return failure;
}

std::optional<Updater::Failure> Updater::replaceWith(const Release &release, const QString &mountPoint)
{
    const QString candidatePath = mountPoint + QLatin1Char('/') + m_bundle.fileName();
    // The bundle itself must be a folder: a link in its place would be swapped in as a link.
    const auto candidate = QFileInfo(candidatePath).isSymLink() ? std::nullopt : Bundle::open(candidatePath);
    if (!candidate || candidate->identifier() != m_bundle.identifier() || candidate->shortVersion() != release.version)
        return Failure::wrongApp;

    // Staged beside the bundle, so the swap stays on one file system.
    const QString staging = QFileInfo(m_bundle.path()).path() + QStringLiteral("/.calmport-update-") + newID();
    if (!FileTree::makePrivateFolder(staging))
        return Failure::replace;
    const QString staged = staging + QLatin1Char('/') + m_bundle.fileName();
    // The copy is on the disk before it takes the bundle's place, so a power cut after the
    // swap cannot leave a half-written program; a quit before the swap cancels it, one after
    // lets it finish.
    const bool swapped = FileTree::copy(candidatePath, staged) && m_options.flush(staged) && enterPhase(Phase::installing, Phase::swapping)
        && m_options.exchange(staged, m_bundle.path());
    // After a swap the staging folder holds the old bundle: it goes only now.
    FileTree::remove(staging);
    return swapped ? std::nullopt : std::optional(Failure::replace);
}

void Updater::relaunch()
{
    {
        QMutexLocker lock(&m_mutex);
        m_phase = Phase::idle;
    }
    if (m_beforeRelaunch)
        m_beforeRelaunch();
    // The path travels as the shell's $0, never as part of the command text. The new copy
    // waits for this one to let go of the bus name instead of handing over to it.
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), QStringLiteral("sleep 1; exec \"$0\" --after-update"), m_bundle.executable()});
    m_options.quit();
}

} // namespace calmport
