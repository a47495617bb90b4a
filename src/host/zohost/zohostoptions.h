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
    bool demo = false;
    std::optional<double> leaveAfterSeconds;
    std::optional<int> clickArea;
    QString screenshotPath;
    double quitAfterSeconds = 15;
    bool events = false;

private:
    QString m_errorString;
    QString m_helpText;
    bool m_helpRequested = false;
};
