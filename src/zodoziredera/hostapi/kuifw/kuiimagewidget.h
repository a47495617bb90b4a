// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/kuifw/kuiwidget.h"

#include <QPixmap>
#include <QString>

// An image scaled to the widget. Image widgets accept clicks from the start.
class KUIFW_API KuiImageWidget : public KuiWidget
{
    Q_OBJECT

public:
    explicit KuiImageWidget(QWidget *parent = nullptr);
    ~KuiImageWidget() override;

    // An empty path or an image that cannot be read shows nothing.
    void setImagePath(const QString &path);
    QString imagePath() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_imagePath;
    QPixmap m_image;
};
