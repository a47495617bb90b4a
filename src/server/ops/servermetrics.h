// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace zotipsd {

// What an operator's monitoring reads from a running server, in the Prometheus text format: its
// requests by route and status with their latencies, the store's batches, commits and database
// errors, and the catalogue on offer; and whether it is ready to serve. Recorded from any thread;
// one lock, held for a few additions.
class ServerMetrics
{
public:
    using Clock = std::chrono::steady_clock;
    // A database that has not answered for this long is not ready: a healthy store reads the
    // catalogue's revision every second, and a stalled one answers within its statement timeout.
    static constexpr std::chrono::seconds kReadyContact{3};

    ServerMetrics();

    // A route is named by its method and path pattern; a request no route took, by neither.
    void requestAnswered(const QByteArray &method, const QByteArray &route, int status, Clock::duration latency);
    // The reports taken from the queue for one go.
    void batchTaken(qsizetype reports);
    // One transaction of reports that committed, which is an answer of the database too.
    void committed(Clock::duration duration);
    // A call to the database that failed, by what it was for ("commit", "catalogue", "retention",
    // "open"); unreachable when it failed for want of an answer rather than for what it asked.
    void databaseFailed(const QByteArray &operation, bool unreachable);
    void databaseAnswered();
    void catalogueLoaded(qsizetype tips, qint64 revision);

    // Empty when ready: the database's last call was answered, within kReadyContact, and a
    // catalogue was read at least once; else why not.
    QByteArray whyNotReady() const;
    QByteArray text() const;

private:
    struct Histogram
    {
        explicit Histogram(const std::vector<double> &bounds) : bounds(&bounds), counts(bounds.size() + 1) {}
        void observe(double value);
        void write(QByteArray &out, const QByteArray &name, const QByteArray &labels) const;

        const std::vector<double> *bounds; // upper bounds; the last count is +Inf's
        std::vector<quint64> counts;
        double sum = 0;
    };
    using RequestKey = std::tuple<QByteArray, QByteArray, int>; // method, route, status
    using RouteKey = std::pair<QByteArray, QByteArray>;

    QByteArray whyNotReadyLocked() const;

    mutable std::mutex m_mutex;
    std::map<RequestKey, quint64> m_requests;
    std::map<RouteKey, Histogram> m_latency;
    Histogram m_batches;
    Histogram m_commits;
    std::map<QByteArray, quint64> m_databaseErrors;
    qsizetype m_catalogueTips = 0;
    std::optional<qint64> m_catalogueRevision;
    bool m_lastContactAnswered = false;
    Clock::time_point m_lastAnswer;
};

} // namespace zotipsd
