// SPDX-License-Identifier: Apache-2.0
#include "browserdriver.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

namespace {
// A page load, a screenshot or the browser's start takes a few hundred milliseconds to a few
// seconds; a browser still silent after this is stuck.
constexpr int kAnswerTimeoutMs = 60000;
// Enough of the driver's stderr to show why it ended, not the whole of a browser's chatter.
constexpr qsizetype kStderrShown = 2000;
// python3-selenium is installed for Debian's own interpreter only; a python3 earlier on PATH (a
// pyenv's, a virtual environment's) would not find it.
constexpr char kDebianPython[] = "/usr/bin/python3";

// Trims before measuring, so trailing newlines don't use up the limit. A text of 2500 characters
// comes back as "..." and its last 2000, since the final lines of stderr tell most about an end.
QString lastOf(const QByteArray &output)
{
    const QString text = QString::fromUtf8(output).trimmed();
    return text.size() > kStderrShown ? QStringLiteral("...") + text.right(kStderrShown) : text;
}
} // namespace

BrowserDriver::BrowserDriver(const QProcessEnvironment &environment, const QString &script, const QString &python)
{
    start(environment, script.isEmpty() ? QStringLiteral(BROWSER_DRIVER_SCRIPT) : script,
          python.isEmpty() ? QString::fromLatin1(kDebianPython) : python);
}

BrowserDriver::~BrowserDriver()
{
    // Nothing to stop when start() gave up before launching, or when the driver has already ended.
    if (m_driver.state() == QProcess::NotRunning)
        return;
    // End of input is the driver's notice to finish. It gets ten seconds to do so before it is
    // killed, and the second wait lets QProcess collect the ended process before it is destroyed.
    m_driver.closeWriteChannel();
    if (!m_driver.waitForFinished(10000)) {
        m_driver.kill();
        m_driver.waitForFinished();
    }
}

// Each early return leaves m_ready false and the cause in m_error, so every later send() returns
// an empty object and error() still names that cause.
void BrowserDriver::start(const QProcessEnvironment &environment, const QString &script, const QString &python)
{
    if (!QFileInfo(python).isExecutable()) {
        m_error = QStringLiteral("%1 is missing: scripts/setup.sh test installs Debian's python3-selenium and chromium-driver, "
                                 "which the browser driver runs on").arg(python);
        return;
    }
    if (!QFileInfo::exists(script)) {
        m_error = QStringLiteral("the browser driver %1 is not there").arg(script);
        return;
    }
    m_driver.setProcessEnvironment(environment);
    // Stdout carries one JSON object per line, and stderr mixed into it would break the parsing.
    // Kept apart, stderr is still there to be quoted by lastOf() in an error.
    m_driver.setProcessChannelMode(QProcess::SeparateChannels);
    m_driver.setReadChannel(QProcess::StandardOutput);
    // Debian's modules only: no PYTHON* variables and no user's own site-packages, where another
    // selenium would shadow Debian's.
    m_driver.start(python, {QStringLiteral("-E"), QStringLiteral("-s"), script});
    // This covers only the launch of the interpreter; the browser is known to run once the
    // driver's first line says so.
    if (!m_driver.waitForStarted()) {
        m_error = QStringLiteral("%1 did not start: %2").arg(python, m_driver.errorString());
        return;
    }
    // The driver speaks first, before any command. Its line has to be taken here, or the first
    // send() would read it as its own answer and every later answer would be one behind.
    const QByteArray first = readLine(QStringLiteral("the browser to start"));
    // readLine() has already put the reason in m_error.
    if (first.isEmpty())
        return;
    // A line that isn't a JSON object parses to an empty one, so "ready" reads as false and, with
    // no "error" given, the raw line is quoted instead.
    const QJsonObject ready = QJsonDocument::fromJson(first).object();
    m_ready = ready.value(QStringLiteral("ready")).toBool();
    if (!m_ready) {
        const QString reason = ready.value(QStringLiteral("error")).toString();
        m_error = reason.isEmpty() ? QStringLiteral("the browser driver began with %1").arg(QString::fromUtf8(first)) : reason;
    }
}

// Output is gathered in m_pending until it holds a newline. The wait runs a local event loop that
// new output, the driver's end or the deadline can leave; the conditions are then checked again,
// as output may arrive in pieces.
QByteArray BrowserDriver::readLine(const QString &waitingFor)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&m_driver, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    QObject::connect(&m_driver, &QProcess::finished, &loop, &QEventLoop::quit);
    deadline.start(kAnswerTimeoutMs);
    while (!m_pending.contains('\n') && deadline.isActive() && m_driver.state() == QProcess::Running) {
        // Read before waiting: output that is already buffered may not be signalled again, and the
        // loop would then sleep until the deadline.
        m_pending += m_driver.readAllStandardOutput();
        if (!m_pending.contains('\n'))
            loop.exec();
    }
    // A driver that writes its last line and ends leaves the loop by its state, with that line
    // still unread.
    m_pending += m_driver.readAllStandardOutput();
    const qsizetype end = m_pending.indexOf('\n');
    if (end < 0) {
        const QString stderrText = lastOf(m_driver.readAllStandardError());
        // The exit code means something only once the process has ended, so a silent but living
        // driver gets its own message.
        if (m_driver.state() == QProcess::NotRunning)
            m_error = QStringLiteral("the browser driver ended (exit code %1) while waiting for %2: %3")
                          .arg(m_driver.exitCode()).arg(waitingFor, stderrText);
        else
            m_error = QStringLiteral("the browser driver said nothing for %1 s while waiting for %2: %3")
                          .arg(kAnswerTimeoutMs / 1000).arg(waitingFor, stderrText);
        return {};
    }
    const QByteArray line = m_pending.left(end);
    // Drops the line and its newline but keeps what follows for the next call. With {"a":1}, a
    // newline and {"b" pending, end is 7: seven bytes are returned, eight removed, and {"b" stays.
    m_pending.remove(0, end + 1);
    return line;
}

// One command, one answer: it writes a line and waits for the next one, which is how answers are
// matched to commands without any identifier.
QJsonObject BrowserDriver::send(const QJsonObject &command)
{
    // Why the browser never ran stays the error, rather than a later symptom of it.
    if (!m_ready)
        return {};
    // The newline ends a command, so the JSON itself must hold none; the compact form has no line
    // breaks and escapes those inside strings.
    const QByteArray text = QJsonDocument(command).toJson(QJsonDocument::Compact);
    if (m_driver.state() != QProcess::Running) {
        m_error = QStringLiteral("the browser driver is not running any more: %1").arg(lastOf(m_driver.readAllStandardError()));
        return {};
    }
    m_driver.write(text + '\n');
    const QByteArray line = readLine(QStringLiteral("the answer to ") + QString::fromUtf8(text));
    if (line.isEmpty())
        return {};
    const QJsonObject answer = QJsonDocument::fromJson(line).object();
    // Set from every answer, so one without "error" clears the failure of an earlier command. The
    // bool methods rely on this when they test m_error right after send().
    m_error = answer.value(QStringLiteral("error")).toString();
    // An answer without an address leaves the last known one in place.
    if (answer.contains(QStringLiteral("url")))
        m_url = answer.value(QStringLiteral("url")).toString();
    return answer;
}

// The 0 for a failure comes from the JSON defaults: an empty object has no "status", and a missing
// value converts to 0. submit() and follow() work the same way.
int BrowserDriver::goTo(const QString &url)
{
    return send({{"do", "goto"}, {"url", url}}).value(QStringLiteral("status")).toInt();
}

int BrowserDriver::submit(const QString &selector)
{
    return send({{"do", "submit"}, {"selector", selector}}).value(QStringLiteral("status")).toInt();
}

int BrowserDriver::follow(const QString &url, const QString &to)
{
    return send({{"do", "follow"}, {"url", url}, {"to", to}}).value(QStringLiteral("status")).toInt();
}

bool BrowserDriver::fill(const QString &selector, const QString &value)
{
    send({{"do", "fill"}, {"selector", selector}, {"value", value}});
    return m_error.isEmpty();
}

bool BrowserDriver::upload(const QString &selector, const QString &file)
{
    send({{"do", "upload"}, {"selector", selector}, {"file", file}});
    return m_error.isEmpty();
}

// The picture doesn't travel in the answer: the driver writes it to file, and it is loaded from
// there once the command has succeeded. An empty selector is left out of the command altogether.
QImage BrowserDriver::screenshot(const QString &selector, const QString &file)
{
    QJsonObject command{{"do", "screenshot"}, {"file", file}};
    if (!selector.isEmpty())
        command.insert(QStringLiteral("selector"), selector);
    send(command);
    return m_error.isEmpty() ? QImage(file) : QImage();
}

QString BrowserDriver::html()
{
    return send({{"do", "html"}}).value(QStringLiteral("html")).toString();
}

// An empty list can mean no texts or a failed command; error() tells them apart.
QStringList BrowserDriver::texts(const QString &selector)
{
    QStringList texts;
    for (const QJsonValue &text : send({{"do", "texts"}, {"selector", selector}}).value(QStringLiteral("texts")).toArray())
        texts.append(text.toString());
    return texts;
}

bool BrowserDriver::click(const QString &selector)
{
    send({{"do", "click"}, {"selector", selector}});
    return m_error.isEmpty();
}

bool BrowserDriver::press(const QString &key)
{
    send({{"do", "press"}, {"key", key}});
    return m_error.isEmpty();
}

bool BrowserDriver::setViewport(int width, int height, bool mobile)
{
    send({{"do", "viewport"}, {"width", width}, {"height", height}, {"mobile", mobile}});
    return m_error.isEmpty();
}

// Without a "value" in the answer the result is an undefined QJsonValue, which differs from a JSON
// null.
QJsonValue BrowserDriver::evaluate(const QString &expression)
{
    return send({{"do", "evaluate"}, {"expression", expression}}).value(QStringLiteral("value"));
}

QJsonArray BrowserDriver::accessibilityViolations(const QJsonObject &options)
{
    return send({{"do", "axe"}, {"options", options}}).value(QStringLiteral("violations")).toArray();
}

// A violation with two nodes gives two lines, and one without nodes gives none. The target is
// printed as a compact JSON array, such as ["#name"].
QString BrowserDriver::describe(const QJsonArray &violations)
{
    QStringList lines;
    for (const QJsonValue &violation : violations) {
        const QJsonObject rule = violation.toObject();
        for (const QJsonValue &node : rule.value(QStringLiteral("nodes")).toArray()) {
            // All four texts go into a single arg() call, so a % followed by a digit inside one of
            // them isn't taken for a placeholder.
            lines.append(QStringLiteral("%1 (%2): %3 at %4")
                             .arg(rule.value(QStringLiteral("id")).toString(), rule.value(QStringLiteral("impact")).toString(),
                                  rule.value(QStringLiteral("help")).toString(),
                                  QString::fromUtf8(QJsonDocument(node.toObject().value(QStringLiteral("target")).toArray())
                                                        .toJson(QJsonDocument::Compact))));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// A failed command gives a rectangle of zeros, as each missing number converts to 0.
QRectF BrowserDriver::box(const QString &selector)
{
    const QJsonObject box = send({{"do", "box"}, {"selector", selector}}).value(QStringLiteral("box")).toObject();
    return QRectF(box.value("x").toDouble(), box.value("y").toDouble(), box.value("width").toDouble(), box.value("height").toDouble());
}
