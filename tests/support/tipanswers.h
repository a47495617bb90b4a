// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

// Answers of the tips and image servers.

// The sample tip's display time: long enough that its real timer never ends a test's popup.
constexpr int SampleShowMs = 600 * 1000;

// A tip the remind history allows on a first showing: tag summer, number 2, tipsTimes 3, style 1
// with content and title, no image, a link with a from part, 600 s on screen, an interval of 1 day and
// a validTagDate that is not today.
inline QVariantMap sampleTip()
{
    return {
        {QStringLiteral("propertyTag"), QStringLiteral("summer")},
        {QStringLiteral("validTagDate"), QStringLiteral("20000101")},
        {QStringLiteral("propertyTagNum"), QStringLiteral("2")},
        {QStringLiteral("tipsTimes"), 3},
        {QStringLiteral("tipsStyle"), 1},
        {QStringLiteral("picUrl"), QString()},
        {QStringLiteral("tipsContent"), QStringLiteral("Weekend bonus in this channel")},
        {QStringLiteral("tipsTitle"), QStringLiteral("Join now")},
        {QStringLiteral("linkUrl"), QStringLiteral("zo://openGame-[42&from=channel]")},
        {QStringLiteral("tipsShowTimes"), SampleShowMs / 1000},
        {QStringLiteral("intervals"), 1},
    };
}

inline QVariantMap withTip(QVariantMap tip, const QString &member, const QVariant &value)
{
    tip.insert(member, value);
    return tip;
}

// {"status":"200","message":"ok","data":tip}
inline QByteArray acceptedAnswer(const QVariantMap &tip = sampleTip())
{
    QJsonObject answer{{QStringLiteral("status"), QStringLiteral("200")}, {QStringLiteral("message"), QStringLiteral("ok")}};
    answer.insert(QStringLiteral("data"), QJsonObject::fromVariantMap(tip));
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}
