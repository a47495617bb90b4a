// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxutility/lxjsonobject.h"

#include <QJsonValue>
#include <QLocale>
#include <QString>

#include <cmath>

namespace {

QString numberText(const QJsonValue &value)
{
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return QString::number(variant.toLongLong());
    const double number = value.toDouble();
    // The cast to qint64 is defined only for values that fit, hence the bound of 2^63 before it.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (number == std::trunc(number) && std::fabs(number) < twoTo63)
        return QString::number(static_cast<qint64>(number));
    // Whole numbers from 2^63 up are written without an exponent: 1e20 gives
    // 100000000000000000000.
    if (number == std::trunc(number))
        return QString::number(number, 'f', 0);
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return numberText(value);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString();
    }
}

} // namespace

LxJsonObject::LxJsonObject() = default;

LxJsonObject::LxJsonObject(const QJsonObject &object) : m_object(object), m_valid(true) {}

bool LxJsonObject::isValid() const
{
    return m_valid;
}

LxWString LxJsonObject::get(const char *key) const
{
    if (!key)
        return LxWString();
    return valueText(m_object.value(QString::fromUtf8(key))).toStdU16String();
}

LxJsonObject LxJsonObject::getChildObject(const char *key) const
{
    if (!key)
        return LxJsonObject();
    const QJsonValue child = m_object.value(QString::fromUtf8(key));
    // The object given for a missing child answers its own lookups with empty results, so calls
    // can be chained without a check at each step.
    return child.isObject() ? LxJsonObject(child.toObject()) : LxJsonObject();
}
