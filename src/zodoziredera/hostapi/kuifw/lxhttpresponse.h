// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

// The answer to one GET of LxHttpManager: a read-only device holding the whole body once finished()
// has been emitted. The HTTP manager owns it and frees it after the answer is delivered.
class KUIFW_API LxHttpResponse : public QIODevice
{
    Q_OBJECT

public:
    ~LxHttpResponse() override;

    QString tag() const;
    // True when the host has dropped the answers of this response's tag since the request started.
    bool isObsoleted() const;

    bool isSequential() const override;
    qint64 size() const override;

signals:
    // Emitted exactly once; success means a 2xx answer whose body stayed within the host's bound.
    void finished(bool success);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    friend class LxHttpManager;

    LxHttpResponse(const QString &tag, QObject *parent);

    void failLater();
    void deliver(bool success, const QByteArray &body);

    QString m_tag;
    quint64 m_dropGeneration;
    QByteArray m_body;
    bool m_delivered = false;
};
