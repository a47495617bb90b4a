// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxutility/lxjsondocument.h"

#include <QJsonParseError>

bool LxJsonDocument::loadFromData(const char *text)
{
    // Cleared first, so a null text leaves nothing of an earlier load.
    m_document = QJsonDocument();
    if (!text)
        return false;
    QJsonParseError error;
    m_document = QJsonDocument::fromJson(QByteArray(text), &error);
    return error.error == QJsonParseError::NoError;
}

LxJsonObject LxJsonDocument::rootObject() const
{
    return m_document.isObject() ? LxJsonObject(m_document.object()) : LxJsonObject();
}
