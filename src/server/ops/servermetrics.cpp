// SPDX-License-Identifier: Apache-2.0
#include "servermetrics.h"

#include <QLocale>
#include <algorithm>

namespace zotipsd {

namespace {

// Seconds, from a tips answer in memory to a report that waited out a stalled database.
const std::vector<double> kLatencyBounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 5};
// Reports, up to the largest batch the store takes.
const std::vector<double> kBatchBounds{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
// Seconds a transaction takes. As with the other bounds, the order must stay ascending, because
// observe() does a binary search on it.
const std::vector<double> kCommitBounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 5};

double seconds(ServerMetrics::Clock::duration duration)
{
    // Converts the clock's ticks to fractional seconds, the unit of the bounds and of the written
    // sums.
    return std::chrono::duration<double>(duration).count();
}

QByteArray number(double value)
{
    // The shortest digits that read back as the same double, so the bound 0.1 is labelled "0.1"
    // and not with a tail of rounding digits.
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// Label values are our own route patterns, but a quote or backslash would break the line.
QByteArray labelValue(const QByteArray &value)
{
    // Backslashes are doubled first; done last, the step would also double those just added before
    // quotes and line breaks.
    QByteArray escaped = value;
    return escaped.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
}

void writeHead(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

void writeSample(QByteArray &out, const QByteArray &name, const QByteArray &labels, const QByteArray &value)
{
    // The labels arrive already joined and escaped; without them the braces are left out too.
    out += name;
    if (!labels.isEmpty())
        out += '{' + labels + '}';
    out += ' ' + value + '\n';
}

} // namespace

void ServerMetrics::Histogram::observe(double value)
{
    // The first bound not below the value, so a value equal to a bound belongs to that bucket, as
    // "le" demands. With the batch bounds, 10 reports go to index 3 and 5001 to index 12, the
    // extra +Inf count.
    const auto bucket = std::lower_bound(bounds->cbegin(), bounds->cend(), value) - bounds->cbegin();
    ++counts[size_t(bucket)];
    sum += value;
}

void ServerMetrics::Histogram::write(QByteArray &out, const QByteArray &name, const QByteArray &labels) const
{
    const QByteArray prefix = labels.isEmpty() ? QByteArray() : labels + ',';
    // Each count holds its own bucket alone, while the format wants running totals: counts of 2, 0
    // and 1 are written as 2, 2 and 3.
    quint64 cumulative = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        cumulative += counts[i];
        const QByteArray bound = i < bounds->size() ? number((*bounds)[i]) : QByteArrayLiteral("+Inf");
        writeSample(out, name + "_bucket", prefix + "le=\"" + bound + '"', QByteArray::number(cumulative));
    }
    writeSample(out, name + "_sum", labels, number(sum));
    // After the loop the running total covers +Inf as well, so the count equals the last bucket,
    // as the format requires.
    writeSample(out, name + "_count", labels, QByteArray::number(cumulative));
}

// The histograms keep pointers to these vectors, so a ServerMetrics must not be constructed before
// this file's constants are, for instance as a global elsewhere.
ServerMetrics::ServerMetrics() : m_batches(kBatchBounds), m_commits(kCommitBounds) {}

void ServerMetrics::requestAnswered(const QByteArray &method, const QByteArray &route, int status, Clock::duration latency)
{
    std::lock_guard lock(m_mutex);
    ++m_requests[RequestKey(method, route, status)];
    // The histogram is made at a route's first request and found again afterwards. The status is
    // part of the counter's key but not of this one, so a route's successes and failures share one
    // histogram.
    m_latency.try_emplace(RouteKey(method, route), kLatencyBounds).first->second.observe(seconds(latency));
}

void ServerMetrics::batchTaken(qsizetype reports)
{
    std::lock_guard lock(m_mutex);
    m_batches.observe(double(reports));
}

void ServerMetrics::committed(Clock::duration duration)
{
    std::lock_guard lock(m_mutex);
    m_commits.observe(seconds(duration));
    // The flag and the time are set together under the lock; whyNotReadyLocked() relies on the
    // time being meaningful whenever the flag is true.
    m_lastContactAnswered = true;
    m_lastAnswer = Clock::now();
}

void ServerMetrics::databaseFailed(const QByteArray &operation, bool unreachable)
{
    std::lock_guard lock(m_mutex);
    ++m_databaseErrors[operation];
    // A statement the database refused is still an answer: it raises the error count but leaves
    // readiness as it was. The next answered call or commit sets the flag again.
    if (unreachable)
        m_lastContactAnswered = false;
}

void ServerMetrics::databaseAnswered()
{
    std::lock_guard lock(m_mutex);
    m_lastContactAnswered = true;
    m_lastAnswer = Clock::now();
}

void ServerMetrics::catalogueLoaded(qsizetype tips, qint64 revision)
{
    std::lock_guard lock(m_mutex);
    m_catalogueTips = tips;
    // Once set, the revision stays set, so a later failure to read the catalogue does not bring
    // back "no catalogue read yet".
    m_catalogueRevision = revision;
}

QByteArray ServerMetrics::whyNotReady() const
{
    std::lock_guard lock(m_mutex);
    return whyNotReadyLocked();
}

// The caller must hold m_mutex. text() calls this form while it has the lock, since taking a
// std::mutex twice on one thread is not allowed.
QByteArray ServerMetrics::whyNotReadyLocked() const
{
    // Checked first because m_lastAnswer holds no real time until the first answer, which is also
    // what first sets this flag.
    if (!m_lastContactAnswered)
        return QByteArrayLiteral("the database does not answer");
    // At exactly three seconds the contact already counts as too old.
    if (Clock::now() - m_lastAnswer >= kReadyContact)
        return QByteArrayLiteral("the database has not answered for ") + QByteArray::number(qint64(kReadyContact.count())) + " s";
    if (!m_catalogueRevision)
        return QByteArrayLiteral("no catalogue read yet");
    return {};
}

QByteArray ServerMetrics::text() const
{
    // One lock for the whole text, so its figures belong to the same moment and zotipsd_ready
    // agrees with the catalogue shown beside it.
    std::lock_guard lock(m_mutex);
    QByteArray out;
    writeHead(out, "zotipsd_http_requests_total", "counter", "HTTP requests answered, by route and status.");
    // The head is written once per metric, ahead of all its samples; with no request yet it stands
    // alone.
    for (const auto &[key, count] : m_requests) {
        const auto &[method, route, status] = key;
        writeSample(out, "zotipsd_http_requests_total",
                    "method=\"" + labelValue(method) + "\",route=\"" + labelValue(route) + "\",status=\"" + QByteArray::number(status) + '"',
                    QByteArray::number(count));
    }
    writeHead(out, "zotipsd_http_request_duration_seconds", "histogram", "From a request's head to its answer, by route.");
    for (const auto &[key, histogram] : m_latency)
        histogram.write(out, "zotipsd_http_request_duration_seconds",
                        "method=\"" + labelValue(key.first) + "\",route=\"" + labelValue(key.second) + '"');
    writeHead(out, "zotipsd_store_batch_reports", "histogram", "Reports the store took from its queue in one go.");
    m_batches.write(out, "zotipsd_store_batch_reports", {});
    writeHead(out, "zotipsd_store_commit_duration_seconds", "histogram", "Transactions of reports that committed, by their duration.");
    m_commits.write(out, "zotipsd_store_commit_duration_seconds", {});
    writeHead(out, "zotipsd_database_errors_total", "counter", "Calls to the database that failed, by what they were for.");
    for (const auto &[operation, count] : m_databaseErrors)
        writeSample(out, "zotipsd_database_errors_total", "operation=\"" + labelValue(operation) + '"', QByteArray::number(count));
    writeHead(out, "zotipsd_catalogue_tips", "gauge", "Tips in the catalogue on offer.");
    writeSample(out, "zotipsd_catalogue_tips", {}, QByteArray::number(m_catalogueTips));
    writeHead(out, "zotipsd_catalogue_revision", "gauge", "The stored revision of the catalogue on offer; -1 before one was read.");
    writeSample(out, "zotipsd_catalogue_revision", {}, QByteArray::number(m_catalogueRevision.value_or(-1)));
    writeHead(out, "zotipsd_ready", "gauge", "1 when the database answers and a catalogue is loaded, as /readyz says.");
    writeSample(out, "zotipsd_ready", {}, whyNotReadyLocked().isEmpty() ? "1" : "0");
    return out;
}

} // namespace zotipsd
