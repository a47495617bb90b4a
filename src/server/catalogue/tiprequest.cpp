// SPDX-License-Identifier: Apache-2.0
#include "tiprequest.h"

#include <QUrlQuery>

namespace zotipsd {

namespace {

// Turns the URL query of a tips request into a TipRequest. A reader takes the keys one after
// another, overwrites a field's default where the key is present, and keeps in one flag whether a
// value failed to parse. The flag is checked once, after the last key, so a single bad value
// yields no request at all.
class QueryReader
{
public:
    explicit QueryReader(const QUrlQuery &query) : m_query(query) {}

    void readBool(const QString &key, bool &value)
    {
        if (!m_query.hasQueryItem(key))
            return;
        const QString text = m_query.queryItemValue(key);
        // The match is exact: "True", "1" or an empty value makes the query unreadable.
        if (text == QLatin1String("true"))
            value = true;
        else if (text == QLatin1String("false"))
            value = false;
        else
            m_readable = false;
    }

    template<typename Number, typename Convert>
    void readNumber(const QString &key, Number &value, Convert convert)
    {
        if (!m_query.hasQueryItem(key))
            return;
        bool ok = false;
        const auto number = convert(m_query.queryItemValue(key), &ok);
        if (ok)
            value = number;
        else
            m_readable = false;
    }

    void readText(const QString &key, QString &value)
    {
        // Text cannot fail to parse. It is fully decoded because the default decoding leaves some
        // escapes, such as %25, as they are.
        if (m_query.hasQueryItem(key))
            value = m_query.queryItemValue(key, QUrl::FullyDecoded);
    }

    bool readable() const { return m_readable; }

private:
    const QUrlQuery &m_query;
    bool m_readable = true;
};

} // namespace

std::optional<TipRequest> TipRequest::fromQuery(const QUrlQuery &query)
{
    TipRequest request;
    QueryReader read(query);
    read.readNumber(QStringLiteral("tipsTimes"), request.tipsTimes, [](const QString &t, bool *ok) { return t.toInt(ok); });
    read.readBool(QStringLiteral("newUser"), request.newUser);
    // toUInt() refuses negative numbers, so templateType=-1 makes the query unreadable.
    read.readNumber(QStringLiteral("templateType"), request.templateType, [](const QString &t, bool *ok) { return t.toUInt(ok); });
    read.readNumber(QStringLiteral("channelType"), request.channelType, [](const QString &t, bool *ok) { return t.toInt(ok); });
    read.readText(QStringLiteral("sonChannelType"), request.sonChannelType);
    read.readBool(QStringLiteral("isToday"), request.isToday);
    read.readText(QStringLiteral("propertyTag"), request.propertyTag);
    read.readText(QStringLiteral("zouid"), request.zouid);
    if (!read.readable())
        return std::nullopt;
    return request;
}

} // namespace zotipsd
