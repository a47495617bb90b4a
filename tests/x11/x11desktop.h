// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "xconnection.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

// An X server of its own (Xvfb on the first free display), a window manager, a compositing manager
// when asked, and zohost running there; everything is stopped when it goes.
class X11Desktop
{
public:
    explicit X11Desktop(bool composited);
    ~X11Desktop();

    // Each step gives false with problem() telling why; start() is false when Xvfb itself fails.
    bool start();
    bool serverStarted() const;
    // zohost with a tips and a statistics server of the test's.
    bool startHost(const QString &tipsServer, const QString &statsServer);
    QString problem() const;

    bool composited() const;
    XConnection &x();

    // What zohost printed so far, one JSON object per event.
    QList<QJsonObject> events(const QString &name);
    bool hostFinished();
    int hostExitCode() const;
    QByteArray hostErrors();

    // The channel window and the popup, as the window manager lists its clients.
    xcb_window_t channelWindow();
    xcb_window_t popupWindow();
    // A window's outer rectangle on the root: its own area and the frame the window manager added.
    QRect frameOnRoot(xcb_window_t window);

private:
    bool fail(const QString &problem);
    bool startServer();
    bool startHelper(QProcess &process, const QString &program, const QStringList &arguments);
    bool waitUntil(const std::function<bool()> &condition, int milliseconds);
    void readEvents();
    static void stop(QProcess &process);

    bool m_composited;
    QTemporaryDir m_folder;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_compositor;
    QProcess m_host;
    QByteArray m_display;
    std::unique_ptr<XConnection> m_x;
    QList<QJsonObject> m_events;
    QByteArray m_pendingOutput;
    QString m_problem;
};
