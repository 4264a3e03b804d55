#include "xdg_activation.h"

#include "core/log.h"

#include "xdg-activation-v1-client-protocol.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace calmport {
namespace {

// The compositor's xdg_activation_v1, bound once on a queue of its own so Qt's dispatch of
// its queue never sees this program's objects.
class Activation
{
public:
    explicit Activation(wl_display *display) : m_display(display), m_queue(wl_display_create_queue(display))
    {
        auto *wrapped = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapped), m_queue);
        wl_registry *registry = wl_display_get_registry(wrapped);
        wl_proxy_wrapper_destroy(wrapped);
        static const wl_registry_listener listener{&Activation::global, &Activation::globalRemoved};
        wl_registry_add_listener(registry, &listener, this);
        // One round trip, the first time only: the compositor's list of globals.
        wl_display_roundtrip_queue(m_display, m_queue);
        wl_registry_destroy(registry);
    }

    bool activate(const QString &token, wl_surface *surface)
    {
        if (!m_activation)
            return false;
        xdg_activation_v1_activate(m_activation, token.toUtf8().constData(), surface);
        wl_display_flush(m_display);
        return true;
    }

private:
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        auto *self = static_cast<Activation *>(data);
        if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && !self->m_activation)
            self->m_activation = static_cast<xdg_activation_v1 *>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, std::min(version, 1u)));
    }
    static void globalRemoved(void *, wl_registry *, uint32_t) {}

    wl_display *m_display;
    wl_event_queue *m_queue;
    xdg_activation_v1 *m_activation = nullptr;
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
    static Activation activation(display);
    if (activation.activate(token, surface)) {
        qCInfo(lcUi) << "main window: activated with the tray host's activation token";
        return;
    }
    qCInfo(lcUi) << "main window: the compositor offers no xdg-activation; the window asks to be activated by itself";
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
