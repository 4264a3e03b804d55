#include "web_module.h"
#include "core/log.h"

#include "bundle.h"

#include <QLibrary>

namespace calmport {
void Cancellation::cancel()
{
    m_cancelled = true;
    Q_EMIT cancelled();
}

QString WebModule::bundled()
{
    return Bundle::running().path() + QStringLiteral("/lib/libcalmport-web.so");
}

WebClient *WebModule::client()
{
    std::call_once(m_loading, [this] {
        // QLibrary never unloads on its own: the client lives as long as the process.
        m_library = std::make_unique<QLibrary>(m_file);
        const auto entry = reinterpret_cast<WebClientEntry>(m_library->resolve(webClientEntryName));
        if (!entry) {
            qCWarning(lcWeb).noquote() << "no HTTPS:" << m_library->errorString();
            return;
        }
        m_client = entry();
    });
    return m_client;
}

} // namespace calmport
