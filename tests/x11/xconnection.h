// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

// What a test reads from an X server and sends to it, past any toolkit: window properties, the
// places of windows on the root, the screen's pixels and input through the XTest extension.
class XConnection
{
public:
    explicit XConnection(const QByteArray &display);
    ~XConnection();
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    bool isValid() const;
    xcb_window_t root() const;

    xcb_atom_t atom(const char *name) const;
    // The 32-bit items of a property (windows, atoms, cardinals), empty when it is not set.
    QList<quint32> property(xcb_window_t window, const char *name) const;
    QByteArray textProperty(xcb_window_t window, const char *name) const;
    bool hasSelectionOwner(const char *selection) const;

    // The window's own area in root coordinates, without any frame the window manager put around it.
    QRect geometryOnRoot(xcb_window_t window) const;
    // The root window's pixels as the server holds them.
    QImage grab(const QRect &area) const;

    void click(const QPoint &onRoot);

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};
