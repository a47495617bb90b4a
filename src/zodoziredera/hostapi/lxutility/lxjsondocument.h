// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"
#include "hostapi/lxutility/lxjsonobject.h"

#include <QJsonDocument>

// A JSON text, read as UTF-8.
class LXUTILITY_API LxJsonDocument
{
public:
    // text is zero-terminated; false when it is null or not a JSON document.
    bool loadFromData(const char *text);
    // Invalid when the document's root is not an object.
    LxJsonObject rootObject() const;

private:
    QJsonDocument m_document;
};
