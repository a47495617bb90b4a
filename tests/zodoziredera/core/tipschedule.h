// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QString>

#include <functional>

// One thing that happens to the tip cycle: the host's events, the servers' answers, the timers, the
// user's clicks and the module's unload.
struct ScheduleStep
{
    enum Kind { Join, Leave, Delay, TipsAnswer, ImageAnswer, ShowTimer, Click, HostAnswers, Reload };
    // Variants of a tips answer past the pool tips' indexes, and of an image answer.
    enum { TipsDeclined = 4, TipsFailed = 5, TipsVariants = 6 };
    enum { ImageOk = 0, ImageFailed = 1 };
    static constexpr int ClickAreas = 6;

    Kind kind = Join;
    // Which held request or which popup on screen, oldest first, taken modulo their number.
    int pick = 0;
    // TipsAnswer: a pool tip's index, TipsDeclined or TipsFailed; ImageAnswer: ImageOk or ImageFailed;
    // Click: the area, below ClickAreas; HostAnswers: 0 lets joins wait for a tip, 1 join style 1,
    // 2 popups disabled; Reload: 1 uninitialises before the unload.
    int variant = 0;

    // The popup's object name of a click area, and the code the popup gives it.
    static const char *clickArea(int area);
    static int clickCode(int area);
    QString text() const;
};

using Schedule = QList<ScheduleStep>;

// A schedule of up to maxSteps steps of which each changes something when its turn comes.
Schedule randomSchedule(quint32 seed, int maxSteps);
// The shortest schedule found by leaving steps out of failing while it still fails.
Schedule shrinkSchedule(Schedule failing, const std::function<bool(const Schedule &)> &fails);
QString scheduleText(const Schedule &schedule);
