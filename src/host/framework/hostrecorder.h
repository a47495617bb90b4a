// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

struct HostTicket
{
    QString action;
    QString argument;
};

struct HostDataReport
{
    QByteArray protocol;
    QByteArray data; // the bytes the component gave, as many as its length said
    int length = 0;
    int flag = 0;
};

// What the component asked the host to do: links to open and data reports, in order, each also
// announced as it comes.
class HostRecorder : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void addTicket(const HostTicket &ticket);
    void addDataReport(const HostDataReport &report);

    // Forgets what was recorded, for a host that runs long.
    void clear();

    const QList<HostTicket> &tickets() const { return m_tickets; }
    const QList<HostDataReport> &dataReports() const { return m_dataReports; }

signals:
    void ticketSimulated(const HostTicket &ticket);
    void dataReported(const HostDataReport &report);

private:
    QList<HostTicket> m_tickets;
    QList<HostDataReport> m_dataReports;
};
