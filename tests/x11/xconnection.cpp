// SPDX-License-Identifier: Apache-2.0
#include "xconnection.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <cstring>

namespace {

// Wraps an xcb connection in blocking calls: each query sends its request, waits for the reply and
// turns it into Qt types. Replies are allocated by xcb with malloc and belong to the caller, so
// they are held in a pointer that frees them on every return path. A failed query gives an empty
// or none value rather than an error. isValid() must be true before the other methods are used,
// because root() reads the screen found by the constructor.
template <class Reply>
struct ReplyDeleter
{
    void operator()(Reply *reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, ReplyDeleter<Reply>>;

} // namespace

XConnection::XConnection(const QByteArray &display)
{
    int screenNumber = 0;
    // xcb_connect returns a connection object even when it fails, so the destructor can disconnect
    // in both cases; m_screen stays null and marks the failure.
    m_connection = xcb_connect(display.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_screen = screens.data;
}

XConnection::~XConnection()
{
    xcb_disconnect(m_connection);
}

bool XConnection::isValid() const
{
    return m_screen != nullptr;
}

xcb_window_t XConnection::root() const
{
    return m_screen->root;
}

xcb_atom_t XConnection::atom(const char *name) const
{
    // The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE here means that
    // the request failed.
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QList<quint32> XConnection::property(xcb_window_t window, const char *name) const
{
    // The length is counted in 32-bit units: at most 1024 items, or 4096 bytes, are fetched, and
    // the rest of a longer property is left out.
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    QList<quint32> items;
    if (!reply || reply->format != 32)
        return items;
    const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: 16 bytes make 4 items.
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
        items.append(values[i]);
    return items;
}

QByteArray XConnection::textProperty(xcb_window_t window, const char *name) const
{
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

bool XConnection::hasSelectionOwner(const char *selection) const
{
    const ReplyPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom(selection)), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

QRect XConnection::geometryOnRoot(xcb_window_t window) const
{
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    // The geometry's own x and y are relative to the parent, which is the frame once a window
    // manager has reparented the window. Translating the window's 0,0 gives its place on the root
    // whatever the parent.
    const ReplyPtr<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, root(), 0, 0), nullptr));
    if (!geometry || !origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

QImage XConnection::grab(const QRect &area) const
{
    const ReplyPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), area.x(), area.y(), area.width(), area.height(), ~0u),
        nullptr));
    // A 24-bit screen keeps each pixel in 32 bits, blue first.
    if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) != area.width() * area.height() * 4)
        return {};
    const QImage view(xcb_get_image_data(reply.get()), area.width(), area.height(), QImage::Format_RGB32);
    // The view only points into the reply's memory, which is freed on return, so the pixels have
    // to be copied.
    return view.copy();
}

void XConnection::click(const QPoint &onRoot)
{
    // Detail 0 makes the motion absolute. The button events carry no position and act where the
    // pointer is, so the move must come first.
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), onRoot.x(), onRoot.y(), 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    // No reply is awaited here, so without the flush the events could stay in xcb's buffer.
    xcb_flush(m_connection);
}
