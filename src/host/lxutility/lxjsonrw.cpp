// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxutility/lxjsonrw.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <optional>

namespace {

std::optional<QJsonValue> numberValue(const QString &text)
{
    bool ok = false;
    // Integers are tried first to keep digits a double would lose; 12.5 or a number beyond qint64
    // falls through to the double.
    const qint64 integer = text.toLongLong(&ok);
    if (ok)
        return QJsonValue(integer);
    const double number = text.toDouble(&ok);
    if (ok && std::isfinite(number))
        return QJsonValue(number);
    return std::nullopt;
}

std::optional<QJsonValue> booleanValue(const QString &text)
{
    // The match is exact: True, 1 or an empty text is refused.
    if (text == QLatin1String("true"))
        return QJsonValue(true);
    if (text == QLatin1String("false"))
        return QJsonValue(false);
    return std::nullopt;
}

std::optional<QJsonValue> valueOfType(int valueType, const QString &text)
{
    switch (valueType) {
    case LxJsonRW::String:
        return QJsonValue(text);
    case LxJsonRW::Number:
        return numberValue(text);
    case LxJsonRW::Boolean:
        return booleanValue(text);
    default:
        return std::nullopt;
    }
}

} // namespace

bool LxJsonRW::set(const char *key, int valueType, const LxWString &value)
{
    if (!key)
        return false;
    const std::optional<QJsonValue> typed = valueOfType(valueType, QString::fromStdU16String(value));
    if (!typed)
        return false;
    m_fields.insert(QString::fromUtf8(key), *typed);
    return true;
}

bool LxJsonRW::save(std::string &text) const
{
    // An object without fields counts as a failure and gives an empty text, not {}.
    if (m_fields.isEmpty()) {
        text.clear();
        return false;
    }
    text = QJsonDocument(m_fields).toJson(QJsonDocument::Compact).toStdString();
    return true;
}

void LxJsonRW::free()
{
    m_fields = QJsonObject();
}
