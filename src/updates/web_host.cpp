#include "web_host.h"

namespace calmport {

WebHost WebHost::product()
{
    return WebHost{QStringLiteral(CALMPORT_WEB_HOST)};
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

} // namespace calmport
