/*
 * Builds https URLs for one host and passes requests to the client of its shared web module,
 * adding the host's own certificates. Without a module or client, a fetch yields nothing and a
 * post is dropped.
 */
#include "web_host.h"

namespace calmport {

WebHost WebHost::product()
{
    // Static, so hosts from repeated calls share one module, loaded at most once.
    static const auto module = std::make_shared<WebModule>(WebModule::bundled());
    return WebHost{QStringLiteral(CALMPORT_WEB_HOST), -1, {}, module};
}

QUrl WebHost::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return url;
}

WebClient *WebHost::client() const
{
    return module ? module->client() : nullptr;
}

std::optional<QByteArray> WebHost::fetch(const QUrl &url, const FetchLimits &limits, const Cancellation *cancellation) const
{
    WebClient *web = client();
    if (!web)
        return std::nullopt;
    return web->fetch(url, authorities, limits, cancellation);
}

void WebHost::post(const QUrl &url, const QByteArray &json) const
{
    if (WebClient *web = client())
        web->post(url, authorities, json);
}

} // namespace calmport
