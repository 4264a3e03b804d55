#include "xdg_activation.h"

#include "core/log.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client-protocol.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace calmport {
namespace {

// libwayland-client as Qt's Wayland plugin loaded it: looked up, never loaded, so a start on X11
// maps no Wayland library and pays none of its relocations. Each member has its symbol's name.
#define CALMPORT_WAYLAND_SYMBOLS(X)                                                                                                        \
    X(wl_display_create_queue) X(wl_display_roundtrip_queue) X(wl_display_flush) X(wl_proxy_create_wrapper) X(wl_proxy_wrapper_destroy)    \
        X(wl_proxy_set_queue) X(wl_proxy_marshal_flags) X(wl_proxy_add_listener) X(wl_proxy_get_version) X(wl_proxy_destroy)               \
            X(wl_registry_interface) X(wl_surface_interface)

struct WaylandClient
{
#define CALMPORT_WAYLAND_MEMBER(symbol) decltype(&::symbol) symbol = nullptr;
    CALMPORT_WAYLAND_SYMBOLS(CALMPORT_WAYLAND_MEMBER)
#undef CALMPORT_WAYLAND_MEMBER

    static const WaylandClient *loaded()
    {
        static const std::optional<WaylandClient> client = resolve();
        return client ? &*client : nullptr;
    }

private:
    static std::optional<WaylandClient> resolve()
    {
        void *library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            return std::nullopt;
        WaylandClient client;
        bool complete = true;
#define CALMPORT_WAYLAND_RESOLVE(symbol)                                                                                                   \
    client.symbol = reinterpret_cast<decltype(client.symbol)>(dlsym(library, #symbol));                                                      \
    complete = complete && client.symbol;
        CALMPORT_WAYLAND_SYMBOLS(CALMPORT_WAYLAND_RESOLVE)
#undef CALMPORT_WAYLAND_RESOLVE
        if (!complete)
            return std::nullopt;
        return client;
    }
};
#undef CALMPORT_WAYLAND_SYMBOLS

// xdg_activation_v1, version 1, as far as this program sends it: activate is its third request.
constexpr uint32_t activateRequest = 2;
const wl_interface *activateTypes[] = {nullptr, nullptr};
const wl_message activationRequests[] = {
    {"destroy", "", nullptr},
    {"get_activation_token", "n", nullptr}, // never sent: no token interface needed
    {"activate", "so", activateTypes},
};
const wl_interface activationInterface{"xdg_activation_v1", 1, 3, activationRequests, 0, nullptr};

// The compositor's xdg_activation_v1, bound once on a queue of its own so Qt's dispatch of
// its queue never sees this program's objects.
class Activation
{
public:
    Activation(const WaylandClient &client, wl_display *display) : m_client(client), m_display(display), m_queue(client.wl_display_create_queue(display))
    {
        activateTypes[1] = client.wl_surface_interface;
        auto *wrapped = static_cast<wl_proxy *>(client.wl_proxy_create_wrapper(display));
        client.wl_proxy_set_queue(wrapped, m_queue);
        auto *registry = client.wl_proxy_marshal_flags(wrapped, WL_DISPLAY_GET_REGISTRY, client.wl_registry_interface, client.wl_proxy_get_version(wrapped), 0, nullptr);
        client.wl_proxy_wrapper_destroy(wrapped);
        static wl_registry_listener listener{&Activation::global, &Activation::globalRemoved};
        client.wl_proxy_add_listener(registry, reinterpret_cast<void (**)()>(&listener), this);
        // One round trip, the first time only: the compositor's list of globals.
        client.wl_display_roundtrip_queue(m_display, m_queue);
        client.wl_proxy_destroy(registry);
    }

    bool activate(const QString &token, wl_surface *surface)
    {
        if (!m_activation)
            return false;
        m_client.wl_proxy_marshal_flags(m_activation, activateRequest, nullptr, m_client.wl_proxy_get_version(m_activation), 0, token.toUtf8().constData(), surface);
        m_client.wl_display_flush(m_display);
        return true;
    }

private:
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        auto *self = static_cast<Activation *>(data);
        if (std::strcmp(interface, activationInterface.name) == 0 && !self->m_activation) {
            const uint32_t bound = std::min(version, 1u);
            self->m_activation = self->m_client.wl_proxy_marshal_flags(reinterpret_cast<wl_proxy *>(registry), WL_REGISTRY_BIND, &activationInterface, bound, 0, name,
                                                        activationInterface.name, bound, nullptr);
        }
    }
    static void globalRemoved(void *, wl_registry *, uint32_t) {}

    const WaylandClient &m_client;
    wl_display *m_display;
    wl_event_queue *m_queue;
    wl_proxy *m_activation = nullptr;
};

void activateNow(QWindow &window, const QString &token)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    auto *display = wayland && native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    auto *surface = display ? static_cast<wl_surface *>(native->nativeResourceForWindow("surface", &window)) : nullptr;
    if (token.isEmpty() || !surface) {
        window.requestActivate();
        return;
    }
    const WaylandClient *client = WaylandClient::loaded();
    if (!client) {
        qCWarning(lcUi) << "tray activation: libwayland-client is not loaded; the window opened asks to be activated by itself";
        window.requestActivate();
        return;
    }
    static Activation activation(*client, display);
    if (activation.activate(token, surface)) {
        qCInfo(lcUi) << "tray activation: the window opened is activated with the tray host's activation token";
        return;
    }
    qCInfo(lcUi) << "tray activation: the compositor offers no xdg-activation; the window opened asks to be activated by itself";
    window.requestActivate();
}

// Activates its window once it is exposed and has drawn its first picture: the compositor
// activates no window of a surface that shows nothing yet. One per window, with the newest
// token; gone when the window is hidden first, so no old token activates it later.
class WhenExposed : public QObject
{
public:
    static inline const QString name = QStringLiteral("calmport-when-exposed");

    WhenExposed(QWindow &window, const QString &token) : QObject(&window), m_token(token)
    {
        setObjectName(name);
        window.installEventFilter(this);
    }

    void setToken(const QString &token) { m_token = token; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWindow *>(watched);
        if (event->type() == QEvent::Hide) {
            window->removeEventFilter(this);
            setObjectName({});
            deleteLater();
        } else if (event->type() == QEvent::Expose && window->isExposed() && !objectName().isEmpty()) {
            window->removeEventFilter(this);
            setObjectName({});
            // The window draws and commits its picture as it handles this event; the request
            // goes after it on the same connection.
            QMetaObject::invokeMethod(
                this,
                [this, window] {
                    activateNow(*window, m_token);
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_token;
};

} // namespace

void activateWindow(QWindow &window, const QString &token)
{
    if (window.isExposed())
        activateNow(window, token);
    else if (auto *waiting = window.findChild<QObject *>(WhenExposed::name, Qt::FindDirectChildrenOnly))
        static_cast<WhenExposed *>(waiting)->setToken(token);
    else
        new WhenExposed(window, token);
}

} // namespace calmport
