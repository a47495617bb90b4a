// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QString>

// A button drawn from images only: one image for every state, or three separated by "|" for rest,
// hover and pressed. clicked() is QAbstractButton's.
class KUIFW_API KuiPushButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit KuiPushButton(QWidget *parent = nullptr);
    ~KuiPushButton() override;

    void setImagePath(const QString &paths);
    QString imagePath() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QPixmap &imageForState() const;

    QString m_imagePath;
    QPixmap m_normal;
    QPixmap m_hover;
    QPixmap m_pressed;
};
