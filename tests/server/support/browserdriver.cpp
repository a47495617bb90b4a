// SPDX-License-Identifier: Apache-2.0
#include "browserdriver.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace {
// A page load or a screenshot takes a few hundred milliseconds; a browser still silent after this
// is stuck.
constexpr int kAnswerTimeoutMs = 60000;
} // namespace

BrowserDriver::BrowserDriver()
{
    m_node.setProcessChannelMode(QProcess::SeparateChannels);
    m_node.setReadChannel(QProcess::StandardOutput);
    m_node.start(QStringLiteral("node"), {QStringLiteral(BROWSER_DRIVER_SCRIPT)});
    if (!m_node.waitForStarted())
        m_error = QStringLiteral("node did not start: %1").arg(m_node.errorString());
}

BrowserDriver::~BrowserDriver()
{
    if (m_node.state() == QProcess::NotRunning)
        return;
    m_node.closeWriteChannel();
    if (!m_node.waitForFinished(10000)) {
        m_node.kill();
        m_node.waitForFinished();
    }
}

QJsonObject BrowserDriver::send(const QJsonObject &command)
{
    if (m_node.state() != QProcess::Running) {
        m_error = QStringLiteral("the driver is not running: %1").arg(QString::fromUtf8(m_node.readAllStandardError()));
        return {};
    }
    m_node.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&m_node, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    QObject::connect(&m_node, &QProcess::finished, &loop, &QEventLoop::quit);
    deadline.start(kAnswerTimeoutMs);
    while (!m_pending.contains('\n') && deadline.isActive() && m_node.state() == QProcess::Running) {
        m_pending += m_node.readAllStandardOutput();
        if (!m_pending.contains('\n'))
            loop.exec();
    }
    m_pending += m_node.readAllStandardOutput();
    const qsizetype end = m_pending.indexOf('\n');
    if (end < 0) {
        m_error = QStringLiteral("no answer to %1: %2").arg(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)),
                                                            QString::fromUtf8(m_node.readAllStandardError()));
        return {};
    }
    const QJsonObject answer = QJsonDocument::fromJson(m_pending.left(end)).object();
    m_pending.remove(0, end + 1);
    m_error = answer.value(QStringLiteral("error")).toString();
    return answer;
}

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

QStringList BrowserDriver::texts(const QString &selector)
{
    QStringList texts;
    for (const QJsonValue &text : send({{"do", "texts"}, {"selector", selector}}).value(QStringLiteral("texts")).toArray())
        texts.append(text.toString());
    return texts;
}

QRectF BrowserDriver::box(const QString &selector)
{
    const QJsonObject box = send({{"do", "box"}, {"selector", selector}}).value(QStringLiteral("box")).toObject();
    return QRectF(box.value("x").toDouble(), box.value("y").toDouble(), box.value("width").toDouble(), box.value("height").toDouble());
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

QJsonValue BrowserDriver::evaluate(const QString &expression)
{
    return send({{"do", "evaluate"}, {"expression", expression}}).value(QStringLiteral("value"));
}

QJsonArray BrowserDriver::accessibilityViolations(const QJsonObject &options)
{
    return send({{"do", "axe"}, {"options", options}}).value(QStringLiteral("violations")).toArray();
}

QString BrowserDriver::describe(const QJsonArray &violations)
{
    QStringList lines;
    for (const QJsonValue &violation : violations) {
        const QJsonObject rule = violation.toObject();
        for (const QJsonValue &node : rule.value(QStringLiteral("nodes")).toArray()) {
            lines.append(QStringLiteral("%1 (%2): %3 at %4")
                             .arg(rule.value(QStringLiteral("id")).toString(), rule.value(QStringLiteral("impact")).toString(),
                                  rule.value(QStringLiteral("help")).toString(),
                                  QString::fromUtf8(QJsonDocument(node.toObject().value(QStringLiteral("target")).toArray())
                                                        .toJson(QJsonDocument::Compact))));
        }
    }
    return lines.join(QLatin1Char('\n'));
}
