#pragma once

#include "bundle.h"
#include "release.h"
#include "web_host.h"

#include "engine/services.h"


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
    std::function<bool(const QString &, const QString &)> exchange; // FileTree::exchange when empty
    std::function<void()> quit;                                // QCoreApplication::quit when empty
};

// Reads the update feed, installs a release over the running bundle and starts the new copy.
class Updater final : public UpdateService
{
public:
    enum class Failure { download, checksum, mount, wrongApp, replace };

    using Options = UpdaterOptions;

    Updater(Bundle running, WebHost host, Options options = {});

    // The feed's release when it is newer than the running version; nothing on any failure
    // and without a request when this copy is not installed. Blocks.
    std::optional<Release> availableRelease() override;

    // Downloads, verifies and unpacks the release and swaps it in for the running bundle.
    // Nothing on success. Leaves no work, mount or staging folder behind, and the running
    // bundle untouched on every failure. Blocks.
    std::optional<Failure> tryInstall(const Release &release);
    bool install(const Release &release) override { return !tryInstall(release); }

    // Starts the bundle's executable again a second from now, then quits in order.
    void relaunch() override;

private:
    std::optional<Failure> replaceWith(const Release &release, const QString &mountPoint);

    Bundle m_bundle;
    WebHost m_host;
    QUrl m_feed;
    Options m_options;
};

} // namespace calmport
