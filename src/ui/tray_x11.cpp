/*
 * Asks the X server about the tray host and the icon's window, over the connection Qt already has.
 * The query functions send a request and wait for its reply, and give an empty value, or what Qt
 * reported, when a step fails. Two native event filters cover what changes later: one waits for
 * the icon's window to be taken in by a host, the other follows the owner of the tray selection.
 * Both only observe events and hand their callbacks to the event loop.
 */
#include "tray_x11.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace calmport {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they are released with free
// and not delete.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A failed request gives a null reply. That is fine to wrap, but callers must test it before
// reading.
template<typename T>
Reply<T> reply(T *raw)
{
    return Reply<T>(raw, &std::free);
}

// The X connection, when there is one: the offscreen platform answers as an X11 application
// but may have no connection.
xcb_connection_t *x11Connection()
{
    // Null when the application runs on another platform than X11.
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_screen_t *firstScreen(xcb_connection_t *connection)
{
    // The first screen of the display, the one the "S0" in the tray selection's name stands for.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

// `create`: also when no client has named it yet, to hear of the first that does.
xcb_atom_t atom(xcb_connection_t *connection, const QByteArray &name, bool create = false)
{
    // The second argument of xcb_intern_atom means "only if it exists", hence the negation:
    // without `create` an unknown name gives XCB_NONE. As with the other requests here, error
    // details are dropped and a failure shows only as a null reply.
    const auto answer =
        reply(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, !create, name.size(), name.constData()), nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_NONE);
}

// The direct child of the root that holds `window`: the tray host's own window.
xcb_window_t topLevelOf(xcb_connection_t *connection, xcb_window_t window)
{
    // Climbs one parent at a time: for an icon in a socket in a panel it goes from icon to socket
    // to panel, whose parent is the root, and returns the panel. A window that disappears on the
    // way, or the root itself, ends in XCB_NONE.
    for (;;) {
        const auto tree = reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree || tree->parent == XCB_NONE)
            return XCB_NONE;
        if (tree->parent == tree->root)
            return window;
        window = tree->parent;
    }
}

std::optional<QRect> rootGeometry(xcb_connection_t *connection, xcb_window_t window, xcb_window_t root)
{
    // The window's own origin is translated to the root, because the geometry reply gives a
    // position relative to the parent; only its size is used.
    const auto place = reply(xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
    const auto size = reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!place || !size)
        return std::nullopt;
    return QRect(place->dst_x, place->dst_y, size->width, size->height);
}

// The screen's pixels in `area` as 0xRRGGBB values, for the common 24-bit true-colour layout.
std::optional<std::vector<quint32>> screenPixels(xcb_connection_t *connection, xcb_screen_t *screen, const QRect &area)
{
    // The server refuses an area that reaches beyond the screen, so the caller has to clip it
    // first. ~0u asks for all colour planes.
    const auto image = reply(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, qint16(area.x()), qint16(area.y()), quint16(area.width()),
                      quint16(area.height()), ~0u),
        nullptr));
    const xcb_setup_t *setup = xcb_get_setup(connection);
    if (!image || (image->depth != 24 && image->depth != 32) || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return std::nullopt;
    // Four bytes a pixel and no row padding are expected: an area of 10 by 5 must give 200 bytes.
    // Packed 24-bit pixels have another length and are turned down here.
    const int length = xcb_get_image_data_length(image.get());
    if (length != area.width() * area.height() * 4)
        return std::nullopt;
    const uint8_t *data = xcb_get_image_data(image.get());
    std::vector<quint32> pixels(std::size_t(area.width() * area.height()));
    // The lowest byte is blue: the bytes 10 20 30 in hex become 0x302010. The fourth byte is not
    // used.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = quint32(data[4 * i]) | quint32(data[4 * i + 1]) << 8 | quint32(data[4 * i + 2]) << 16;
    return pixels;
}

// Hears the tray host reparent one window, then calls once and goes.
class DockWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    // Has no parent: it is freed by finish, not by `context`, which it only observes through a
    // QPointer.
    DockWatch(xcb_window_t window, QObject *context, std::function<void()> docked)
        : m_window(window), m_context(context), m_docked(std::move(docked))
    {
        qApp->installNativeEventFilter(this);
    }
    ~DockWatch() override { qApp->removeNativeEventFilter(this); }

    void finish()
    {
        // Both the reparent event and the patience timer can get here before the deferred delete
        // happens; the flag keeps the callback to one call.
        if (m_done)
            return;
        m_done = true;
        // Not from inside the filter: the call may make windows.
        if (m_context)
            QTimer::singleShot(0, m_context.data(), m_docked);
        deleteLater();
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        // Only for this type does `message` point to an xcb event.
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks an event sent by another client, so 0x95 and 0x15 are both a
        // ReparentNotify. A move to the root is not docking, as no host holds the window then.
        if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY) {
            const auto *reparent = static_cast<const xcb_reparent_notify_event_t *>(message);
            if (reparent->window == m_window && reparent->parent != firstScreen(x11Connection())->root)
                finish();
        }
        // False lets Qt handle the event as well.
        return false;
    }

private:
    xcb_window_t m_window;
    QPointer<QObject> m_context;
    std::function<void()> m_docked;
    bool m_done = false;
};

// The owner of the tray selection, and its coming and going: a host announces itself with a
// MANAGER client message to the root window (which Qt's own root mask receives); its leaving
// is the DestroyNotify of its window, asked for here.
class TrayOwnerWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    // A child of `context`, so it is deleted, its filter removed and its pending calls dropped
    // together with it.
    TrayOwnerWatch(xcb_connection_t *connection, QObject *context, std::function<void(bool)> changed)
        : QObject(context)
        , m_connection(connection)
        , m_selection(atom(connection, "_NET_SYSTEM_TRAY_S0", true))
        , m_manager(atom(connection, "MANAGER", true))
        , m_changed(std::move(changed))
    {
        // An owner found at the start is followed but not announced; followX11Tray returns it to
        // its caller through held().
        if (m_selection != XCB_NONE) {
            const auto owner = reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_selection), nullptr));
            if (owner)
                follow(owner->owner);
        }
        qApp->installNativeEventFilter(this);
    }
    ~TrayOwnerWatch() override { qApp->removeNativeEventFilter(this); }

    bool held() const { return m_owner != XCB_NONE; }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto *client = static_cast<const xcb_client_message_event_t *>(message);
            // A MANAGER message carries the selection in data32[1] and the new owner's window in
            // data32[2]. Messages for other selections, and repeats from the host already
            // followed, are passed over.
            if (m_manager != XCB_NONE && client->type == m_manager && client->format == 32 && client->data.data32[1] == m_selection
                && client->data.data32[2] != m_owner)
                announce(client->data.data32[2]);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // The window must be the current owner's, so the late end of a host that has already
            // been replaced does not report the tray as gone.
            if (static_cast<const xcb_destroy_notify_event_t *>(message)->window == m_owner && m_owner != XCB_NONE)
                announce(XCB_NONE);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void follow(xcb_window_t owner)
    {
        m_owner = owner;
        if (owner == XCB_NONE)
            return;
        // Event masks are kept per client, so this leaves the host's own choice on its window
        // alone. StructureNotify brings the DestroyNotify.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, owner, XCB_CW_EVENT_MASK, &mask);
        // The request has no reply to wait for, so without a flush it could sit in the buffer and
        // the host's end be missed.
        xcb_flush(m_connection);
    }

    void announce(xcb_window_t owner)
    {
        // Read before follow replaces m_owner.
        const bool wasHeld = held();
        follow(owner);
        // Silent only when there was no host and there is still none. One host replacing another
        // is reported as changed(true) again, so the caller can dock anew.
        if (held() == wasHeld && owner == XCB_NONE)
            return;
        // Not from inside the filter: the call may make windows.
        QTimer::singleShot(0, this, [this, now = held()] { m_changed(now); });
    }

    xcb_connection_t *m_connection;
    const xcb_atom_t m_selection;
    const xcb_atom_t m_manager;
    // XCB_NONE while no host is known.
    xcb_window_t m_owner = XCB_NONE;
    std::function<void(bool)> m_changed;
};

} // namespace

bool followX11Tray(QObject *context, std::function<void(bool)> changed)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return false;
    // `context` owns the watch, so the pointer is not kept.
    return (new TrayOwnerWatch(connection, context, std::move(changed)))->held();
}

void whenIconDocked(QObject *context, std::chrono::milliseconds patience, std::function<void()> docked)
{
    QWidget *window = embeddedIconWindow();
    if (!x11Connection() || !window) {
        // Also goes through the event loop, so `docked` never runs before this function has
        // returned.
        QTimer::singleShot(0, context, std::move(docked));
        return;
    }
    auto *watch = new DockWatch(xcb_window_t(window->winId()), context, std::move(docked));
    // The timer is tied to the watch: when the icon docks first, the watch is deleted and the
    // timer falls away with it. If `context` goes first, the watch lives on until this timer and
    // ends without a call.
    QTimer::singleShot(patience, watch, [watch] { watch->finish(); });
}

// The kernel keeps at most 15 characters in comm, so a longer program name comes back cut. The
// line break at its end is trimmed.
QString processName(quint32 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (pid == 0 || !comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

QString x11TrayOwner()
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return {};
    // Asked without `create`: if no client ever named the selection, nobody can own it.
    const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S0");
    if (selection == XCB_NONE)
        return {};
    const auto owner = reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return {};
    const QString window = QStringLiteral("window 0x%1").arg(owner->owner, 0, 16);
    // The program by its process where the host says it, else by its window class.
    QString program;
    if (const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID"); pidAtom != XCB_NONE) {
        const auto pid = reply(
            xcb_get_property_reply(connection, xcb_get_property(connection, false, owner->owner, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // The value is read as one 32-bit number, so its format and length must match first. A pid
        // of 0 or one that can't be read leaves the name empty, and the window class is tried
        // next.
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4)
            program = processName(*static_cast<const quint32 *>(xcb_get_property_value(pid.get())));
    }
    if (program.isEmpty()) {
        const auto wmClass = reply(
            xcb_get_property_reply(connection, xcb_get_property(connection, false, owner->owner, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
        if (wmClass && wmClass->format == 8) {
            // WM_CLASS holds two strings, each ended by a zero byte: from "panel\0Panel\0" the
            // first, "panel", is taken.
            const QByteArray both(static_cast<const char *>(xcb_get_property_value(wmClass.get())), xcb_get_property_value_length(wmClass.get()));
            program = QString::fromLocal8Bit(both.split('\0').value(0));
        }
    }
    // Both values are filled in by one call, so a '%1' inside a program name is not taken for a
    // placeholder.
    return program.isEmpty() ? window : QStringLiteral("%1 (%2)").arg(window, program);
}

QWidget *embeddedIconWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // Qt's tray window class is private, so it is recognised by its name. The first visible
        // one is taken, which assumes a single tray icon.
        if (widget->inherits("QSystemTrayIconSys") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

std::optional<QColor> trayForeground()
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return std::nullopt;
    const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t colours = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_NONE || colours == XCB_NONE)
        return std::nullopt;
    const auto owner = reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return std::nullopt;
    const auto property = reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, false, owner->owner, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    // Up to 12 values are asked for, but the first three, 12 bytes, are enough for the foreground.
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 3 * 4)
        return std::nullopt;
    // Foreground, error, warning and success, each as 16-bit red, green and blue.
    const auto *values = static_cast<const quint32 *>(xcb_get_property_value(property.get()));
    // The channels are 16 bits wide: 65535, 0, 0 is pure red.
    return QColor::fromRgba64(quint16(values[0]), quint16(values[1]), quint16(values[2]));
}

std::optional<QColor> trayBackground(const QSystemTrayIcon &icon)
{
    xcb_connection_t *connection = x11Connection();
    QWidget *window = embeddedIconWindow();
    const QRect iconArea = trayIconRect(icon);
    if (!connection || !window || iconArea.isEmpty())
        return std::nullopt;
    xcb_screen_t *screen = firstScreen(connection);
    const xcb_window_t host = topLevelOf(connection, xcb_window_t(window->winId()));
    // When the icon's window is itself the direct child of the root, no host holds it and there is
    // no background to read.
    if (host == XCB_NONE || host == xcb_window_t(window->winId()))
        return std::nullopt;
    const std::optional<QRect> hostArea = rootGeometry(connection, host, screen->root);
    if (!hostArea)
        return std::nullopt;
    // A ring around the icon, inside the host's window and on screen.
    const QRect ring = iconArea.adjusted(-4, -4, 4, 4) & *hostArea & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    // A 22 by 22 icon at (100, 2) in a host of 1920 by 26 at the origin gives 30 by 26 at (96, 0):
    // the upper and lower margins are clipped. A host that lies off screen leaves nothing.
    if (ring.isEmpty())
        return std::nullopt;
    const auto pixels = screenPixels(connection, screen, ring);
    if (!pixels)
        return std::nullopt;
    std::vector<QColor> around;
    for (int y = 0; y < ring.height(); ++y) {
        for (int x = 0; x < ring.width(); ++x) {
            // The icon's own pixels are left out: in that example 780 - 484 = 296 remain. Pixels
            // are stored row by row, hence y * width + x.
            if (!iconArea.contains(ring.topLeft() + QPoint(x, y)))
                around.push_back(QColor::fromRgb((*pixels)[std::size_t(y * ring.width() + x)]));
        }
    }
    // Happens when the icon fills the host's window, so no margin is left to sample.
    if (around.empty())
        return std::nullopt;
    // The median lightness: a neighbouring icon does not sway it.
    const auto middle = around.begin() + std::ptrdiff_t(around.size() / 2);
    // Only the middle element has to be in its place, so a full sort isn't needed. The result is a
    // colour that is really on screen, not a mix.
    std::nth_element(around.begin(), middle, around.end(), [](const QColor &a, const QColor &b) { return a.lightnessF() < b.lightnessF(); });
    return *middle;
}

QRect trayIconRect(const QSystemTrayIcon &icon)
{
    const QRect reported = icon.geometry();
    if (!reported.isValid() || reported.isEmpty())
        return {};
    xcb_connection_t *connection = x11Connection();
    QWidget *window = embeddedIconWindow();
    if (!connection || !window)
        return reported;
    // If the window goes away between the two questions, Qt's rectangle is the answer.
    return rootGeometry(connection, xcb_window_t(window->winId()), firstScreen(connection)->root).value_or(reported);
}

void flushToDisplay()
{
    // Requests without a reply wait in the connection's buffer until it is flushed. Without a
    // connection there is nothing to do.
    if (xcb_connection_t *connection = x11Connection())
        xcb_flush(connection);
}

} // namespace calmport
