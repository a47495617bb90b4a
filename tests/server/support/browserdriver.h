// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRectF>
#include <QString>
#include <QStringList>

// One headless Chromium, driven through puppeteer-core (tests/browser/driver.mjs, installed by
// scripts/setup.sh test) for as many checks as a test makes. Every call waits for its answer with
// the event loop running, so servers in the test's own thread keep answering the browser.
class BrowserDriver
{
public:
    BrowserDriver();
    ~BrowserDriver();

    // Empty while the browser runs; what went wrong otherwise, or with the last command.
    QString error() const { return m_error; }

    // Each gives the HTTP status of the page it ends on, 0 when it failed.
    int goTo(const QString &url);
    int submit(const QString &selector);
    // Presses key (as Puppeteer names it: "Enter") in the field and waits for the page it leads to.
    int press(const QString &selector, const QString &key);
    // Loads url, whose page posts a form to an address starting with to by itself.
    int follow(const QString &url, const QString &to);
    bool fill(const QString &selector, const QString &value);
    bool upload(const QString &selector, const QString &file);
    // The element (the whole page for an empty selector) as the browser draws it, also saved in file.
    QImage screenshot(const QString &selector, const QString &file);
    QString html();
    QStringList texts(const QString &selector);
    // The attribute of each element the selector matches, empty where it has none.
    QStringList attributes(const QString &selector, const QString &name);
    QRectF box(const QString &selector);

private:
    QJsonObject send(const QJsonObject &command);

    QProcess m_node;
    QByteArray m_pending;
    QString m_error;
};
