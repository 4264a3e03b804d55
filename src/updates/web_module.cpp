#include "web_module.h"

#include "bundle.h"

#include <QLibrary>
#include <QLoggingCategory>

namespace calmport {
namespace {
Q_LOGGING_CATEGORY(lcWeb, "calmport.web")
}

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
        // Never unloaded: the client lives as long as the process.
        auto *library = new QLibrary(m_file);
        const auto entry = reinterpret_cast<WebClientEntry>(library->resolve(webClientEntryName));
        if (!entry) {
            qCWarning(lcWeb).noquote() << "no HTTPS:" << library->errorString();
            delete library;
            return;
        }
        m_client = entry();
    });
    return m_client;
}

} // namespace calmport
