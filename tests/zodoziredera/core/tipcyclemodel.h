// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipschedule.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One tip of the tips server's small pool the schedules draw from.
struct PoolTip
{
    QString tagNum;      // propertyTagNum; the tag is always "summer"
    QString imagePath;   // below the server's address; empty for no picUrl
    QColor color;        // of the image the server sends for this tip
    QString link;
    QString action;      // the link's parts as the host must receive them
    QString argument;
    QString from;
    int showSeconds = 0;

    QString key() const { return QStringLiteral("summer_") + tagNum; }
    QString eventText(const char *event) const { return QStringLiteral("%1/channel_tips/%2/3").arg(QLatin1String(event), key()); }
};

// What the host can see of the component, in a form two of them can be compared in.
struct TipCycleView
{
    QStringList events;           // statistics event reports, in the order they were sent
    QStringList sessionFroms;     // the from text of each session report
    QStringList tipsTimes;        // the tipsTimes value of each tips request
    QStringList imageRequests;    // the URL path of each image request
    QStringList log;              // the component's log lines
    // The tip manager's live timers' intervals, shortest first; texts, as Qt 6.4 compares two empty
    // lists of numbers through a null pointer.
    QStringList timers;
    QStringList popups;           // the module's popups under the channel window: content, image, visibility
    QStringList tickets;          // "action | argument"
    int dataReports = 0;
    QString history;              // "propertyTag, remindCount" of the user's item; empty without one
    QStringList cacheFiles;       // "name: colour"

    // The first difference as "what: this vs other"; empty when they agree.
    QString differenceTo(const TipCycleView &other) const;
    void setTimers(QList<qint64> intervals);
};

// The tip cycle as the host must see it, event by event: the reference the real module is held to.
class TipCycleModel
{
public:
    static const QList<PoolTip> &pool();
    static QString defaultImage();

    // Whether the step changes anything here; a step that does not is left out of a schedule.
    bool applies(const ScheduleStep &step) const;
    void apply(const ScheduleStep &step);

    const TipCycleView &view() const { return m_view; }
    int heldTipsAnswers() const { return int(m_tipsRequests.size()); }
    int heldImageAnswers() const { return int(m_imageRequests.size()); }
    // The pool tip of the held image request at index, whose image the server sends.
    const PoolTip &imageRequestTip(int index) const { return pool()[m_imageRequests[index].tip]; }
    // The interval of the running show timer; 0 when none runs.
    std::optional<int> showTimerMs() const;
    int visiblePopups() const { return int(m_popups.size()); }

private:
    struct Request
    {
        int cycle = 0;
        int tip = 0;
    };
    struct Popup
    {
        int id = 0;
        int cycle = 0;
        int tip = 0;
        QString image;
    };
    struct HistoryItem
    {
        QString key;
        int remindCount = 0;
        int month = 0;
    };

    void join();
    void leave();
    void fireDelay();
    void answerTips(const ScheduleStep &step);
    void answerImage(const ScheduleStep &step);
    void show(int tip, const QString &image);
    void endShowing();
    void closePopup(int id);
    void click(const ScheduleStep &step);
    void reload();
    void refreshView();

    int m_cycle = 0;
    bool m_inChannel = false;
    bool m_joinAllowed = true;
    bool m_delayRunning = false;
    QString m_fromText = QStringLiteral("from_channel_tips");
    std::optional<HistoryItem> m_historyFile;
    // The user's item in the store of the current cycle: as read at the delay, changed in memory.
    std::optional<HistoryItem> m_store;
    QList<Request> m_tipsRequests;   // held by the server, oldest first
    QList<Request> m_imageRequests;
    QList<Popup> m_popups;           // on screen, oldest first
    int m_nextPopupId = 0;
    std::optional<int> m_shownPopup; // id of the popup the manager follows
    std::optional<int> m_showTimerTip;
    QMap<QString, QColor> m_cache;
    TipCycleView m_view;
};
