// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The command line of zohost. Every option is optional.
class ZohostOptions
{
public:
    // False, with the reason in errorString, when an option is unknown or its value does not read. A
    // server address that the environment holds counts as given.
    bool parse(const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    QString errorString() const { return m_errorString; }
    bool helpRequested() const { return m_helpRequested; }
    QString helpText() const { return m_helpText; }

    QString modulePath;
    QString dataDir; // empty: the business folder's default
    std::optional<QString> uid;
    std::optional<QString> passport;
    std::optional<QString> jifen;
    std::optional<std::uint32_t> misc;
    std::uint32_t topChannel = 1001;
    std::uint32_t subChannel = 1002;
    std::uint8_t btType = 0;
    std::optional<QString> typeString;
    std::uint32_t templateId = 0;
    bool topRow = true;
    bool subRow = true;
    int joinStyle = 0;
    bool popupsDisabled = false;
    // From the option, or else from the environment variable that the option would set.
    QString tipsServer;
    QString statsServer;
    // Asked for, or no tips server given: the loopback demo server fills the settings not given.
    bool demo = false;
    // Seconds after the first join at which the host fires a leave, or a further join.
    QList<double> leaveAfterSeconds;
    QList<double> joinAfterSeconds;
    std::optional<QString> clickArea; // one of zohost::clickAreaNames()
    QString screenshotPath;
    // Without it the run ends 2 s after the popup closes, or 15 s after the latest join when none
    // shows, but not before the last of the leaves and joins asked for.
    std::optional<double> quitAfterSeconds;
    bool events = false;

private:
    QString m_errorString;
    QString m_helpText;
    bool m_helpRequested = false;
};
