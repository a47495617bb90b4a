// SPDX-License-Identifier: Apache-2.0
#include "recordingeventdispatcher.h"

#include <QCoreApplication>
#include <QTimerEvent>
#include <QtGui/private/qgenericunixeventdispatcher_p.h>

#include <algorithm>
#include <cstring>

namespace {
RecordingEventDispatcher *g_instance = nullptr;
}

RecordingEventDispatcher::RecordingEventDispatcher()
    : m_platform(QtGenericUnixDispatcher::createUnixEventDispatcher())
{
    connect(m_platform.get(), &QAbstractEventDispatcher::aboutToBlock, this,
            &QAbstractEventDispatcher::aboutToBlock, Qt::DirectConnection);
    connect(m_platform.get(), &QAbstractEventDispatcher::awake, this, &QAbstractEventDispatcher::awake,
            Qt::DirectConnection);
}

RecordingEventDispatcher *RecordingEventDispatcher::install()
{
    g_instance = new RecordingEventDispatcher;
    // The thread's data takes the dispatcher over and deletes it at the end.
    QCoreApplication::setEventDispatcher(g_instance);
    return g_instance;
}

RecordingEventDispatcher *RecordingEventDispatcher::instance()
{
    return g_instance;
}

QList<RecordingEventDispatcher::Timer> RecordingEventDispatcher::timersOf(const char *className) const
{
    QList<Timer> result;
    for (const Timer &timer : m_timers) {
        if (std::strcmp(timer.object->metaObject()->className(), className) == 0)
            result.append(timer);
    }
    return result;
}

bool RecordingEventDispatcher::fire(const char *className, qint64 interval)
{
    const QList<Timer> timers = timersOf(className);
    const auto newest = std::find_if(timers.crbegin(), timers.crend(),
                                     [interval](const Timer &timer) { return timer.interval == interval; });
    if (newest == timers.crend())
        return false;
    QTimerEvent event(newest->id);
    QCoreApplication::sendEvent(newest->object, &event);
    return true;
}

bool RecordingEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    return m_platform->processEvents(flags);
}

void RecordingEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    m_platform->registerSocketNotifier(notifier);
}

void RecordingEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    m_platform->unregisterSocketNotifier(notifier);
}

void RecordingEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    m_timers.append({timerId, interval, object});
    m_platform->registerTimer(timerId, interval, timerType, object);
}

bool RecordingEventDispatcher::unregisterTimer(int timerId)
{
    m_timers.removeIf([timerId](const Timer &timer) { return timer.id == timerId; });
    return m_platform->unregisterTimer(timerId);
}

bool RecordingEventDispatcher::unregisterTimers(QObject *object)
{
    m_timers.removeIf([object](const Timer &timer) { return timer.object == object; });
    return m_platform->unregisterTimers(object);
}

QList<QAbstractEventDispatcher::TimerInfo> RecordingEventDispatcher::registeredTimers(QObject *object) const
{
    return m_platform->registeredTimers(object);
}

int RecordingEventDispatcher::remainingTime(int timerId)
{
    return m_platform->remainingTime(timerId);
}

void RecordingEventDispatcher::wakeUp()
{
    m_platform->wakeUp();
}

void RecordingEventDispatcher::interrupt()
{
    m_platform->interrupt();
}

void RecordingEventDispatcher::startingUp()
{
    m_platform->startingUp();
}

void RecordingEventDispatcher::closingDown()
{
    m_platform->closingDown();
}
