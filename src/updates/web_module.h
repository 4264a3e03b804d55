#pragma once

#include "web_client.h"

#include <QLibrary>
#include <QString>

#include <memory>
#include <mutex>

namespace calmport {

// The HTTPS code lives in a module of its own, so that a copy which never updates itself nor
// sends usage events never maps Qt Network, OpenSSL or Kerberos. It is loaded at the first
// fetch or post and stays loaded. Thread-safe.
class WebModule
{
public:
    explicit WebModule(QString file) : m_file(std::move(file)) {}

    // The module beside the running bundle's libraries: <bundle>/lib/libcalmport-web.so.
    static QString bundled();

    // The module's client; nothing (with a warning, once) when it cannot be loaded.
    WebClient *client();

private:
    QString m_file;
    std::once_flag m_loading;
    std::unique_ptr<QLibrary> m_library;
    WebClient *m_client = nullptr;
};

} // namespace calmport
