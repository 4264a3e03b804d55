#pragma once

#include "bundle.h"
#include "release.h"
#include "web_fetch.h"
#include "web_host.h"

#include "update_service.h"

#include <QMutex>

#include <chrono>
#include <functional>
#include <optional>

namespace calmport {

// Limits and test seams of the updater.
struct UpdaterOptions
{
    qint64 maxFeedBytes = 64 * 1024;
    qint64 maxImageBytes = 256 * 1024 * 1024;
    qint64 maxUnpackedBytes = 1024 * 1024 * 1024;
    std::chrono::milliseconds feedTime = std::chrono::seconds(60);
    std::chrono::milliseconds downloadTime = std::chrono::minutes(15);
    std::chrono::milliseconds stallTime = std::chrono::seconds(60);
    std::chrono::milliseconds toolTime = std::chrono::minutes(5);
    QString workRoot;                                          // the temporary folder when empty
    std::function<bool(const QString &)> flush;                // FileTree::sync when empty
    std::function<bool(const QString &, const QString &)> exchange; // FileTree::exchange when empty
    std::function<void()> quit;                                // QCoreApplication::quit when empty
};

// Reads the update feed, installs a release over the running bundle and starts the new copy.
class Updater final : public UpdateService
{
public:
    enum class Failure { download, checksum, mount, wrongApp, replace };

    using Options = UpdaterOptions;

    // Removes the work and staging folders an interrupted installation left behind.
    Updater(Bundle running, WebHost host, Options options = {});

    // The feed's release when it is newer than the running version; nothing on any failure
    // and without a request when this copy is not installed. Blocks.
    std::optional<Release> availableRelease() override;

    // Downloads, verifies and unpacks the release and swaps it in for the running bundle.
    // Nothing on success. Leaves no work, mount or staging folder behind, and the running
    // bundle untouched on every failure. Blocks.
    std::optional<Failure> tryInstall(const Release &release);
    bool install(const Release &release) override { return !tryInstall(release); }

    // Runs `letGo` before starting the new copy: the program gives up what the new copy
    // needs (its bus name, its hot key) and stops its background work.
    void setBeforeRelaunch(std::function<void()> letGo) { m_beforeRelaunch = std::move(letGo); }
    // Starts the bundle's executable again a second from now, then quits in order.
    void relaunch() override;

    bool cancel() override;

private:
    enum class Phase { idle, installing, swapping, installed };

    std::optional<Failure> install(const Release &release, const QString &work);
    std::optional<Failure> replaceWith(const Release &release, const QString &mountPoint);
    void removeLeftovers() const;
    bool enterPhase(Phase from, Phase to);

    Bundle m_bundle;
    WebHost m_host;
    QUrl m_feed;
    Options m_options;
    std::function<void()> m_beforeRelaunch;
    Cancellation m_cancellation;
    QMutex m_mutex;
    Phase m_phase = Phase::idle;
};

} // namespace calmport
