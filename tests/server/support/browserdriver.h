// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRectF>
#include <QString>
#include <QStringList>

// One headless Chromium, driven through WebDriver (tests/browser/driver.py on Debian's python3-selenium
// and chromium-driver, installed with axe-core by scripts/setup.sh test) for as many checks as a test
// makes. Every call waits for its answer with the event loop running, so servers in the test's own
// thread keep answering the browser.
class BrowserDriver
{
public:
    // Starts the driver with Debian's python3 and waits until the browser runs. The environment's
    // PATH names where chromium and chromedriver are found; script is the driver,
    // tests/browser/driver.py by default, and python the interpreter, /usr/bin/python3 by default.
    explicit BrowserDriver(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                           const QString &script = {}, const QString &python = {});
    ~BrowserDriver();

    // Empty while the browser runs; otherwise what is missing or why it did not start, or what went
    // wrong with the last command.
    QString error() const { return m_error; }

    // Each gives the HTTP status of the page it ends on, 0 when it failed.
    int goTo(const QString &url);
    int submit(const QString &selector);
    // Loads url, whose page posts a form to an address starting with to by itself.
    int follow(const QString &url, const QString &to);
    bool fill(const QString &selector, const QString &value);
    bool upload(const QString &selector, const QString &file);
    // Clicks without waiting for a page.
    bool click(const QString &selector);
    // A key as the driver names it: "Tab", "Enter", "ArrowDown", "a".
    bool press(const QString &key);
    // The page's size in CSS pixels; mobile lays pages out as a phone does, after their viewport meta.
    bool setViewport(int width, int height, bool mobile = false);
    // The value of a JavaScript expression in the page (awaited when it is a promise), as JSON.
    QJsonValue evaluate(const QString &expression);
    // The element (the whole page for an empty selector) as the browser draws it, also saved in file.
    QImage screenshot(const QString &selector, const QString &file);
    QString html();
    // The address of the page the last command ended on.
    QString url() const { return m_url; }
    QStringList texts(const QString &selector);
    QRectF box(const QString &selector);

    // axe-core's rules over the page as it stands, with axe.run's options (e.g. {"runOnly": [...]}):
    // each violation as {"id", "impact", "help", "nodes": [{"target", "html", "failureSummary"}]}.
    // Empty also when the run failed: check error().
    QJsonArray accessibilityViolations(const QJsonObject &options = {});
    // One line per violation and element, for a test's failure message.
    static QString describe(const QJsonArray &violations);

private:
    void start(const QProcessEnvironment &environment, const QString &script, const QString &python);
    // The next line the driver writes, empty when it ended or stayed silent first.
    QByteArray readLine(const QString &waitingFor);
    QJsonObject send(const QJsonObject &command);

    QProcess m_driver;
    QByteArray m_pending;
    QString m_url;
    QString m_error;
    bool m_ready = false;
};
