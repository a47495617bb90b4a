#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The command line of zohost. Every option is optional.
class ZohostOptions
{
public:
    // False, with the reason in errorString, when an option is unknown or its value does not read.
    bool parse(const QStringList &arguments);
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
    QString tipsServer;
    QString statsServer;
    // Asked for, or no tips server given: the loopback demo server fills the settings not given.
    bool demo = false;
    std::optional<double> leaveAfterSeconds;
    std::optional<QString> clickArea; // one of zohost::clickAreaNames()
    QString screenshotPath;
    // Without it the run ends 2 s after the popup closes, or 15 s after the join when none shows.
    std::optional<double> quitAfterSeconds;
    bool events = false;

private:
    QString m_errorString;
    QString m_helpText;
    bool m_helpRequested = false;
};
