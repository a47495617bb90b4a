#pragma once

#include "hostapi/kuifw/kuiwidget.h"

#include <QColor>
#include <QString>

// One line of text, left aligned and vertically centred, cut with an ellipsis when it is too long.
class KUIFW_API KuiLabelWidget : public KuiWidget
{
    Q_OBJECT

public:
    explicit KuiLabelWidget(QWidget *parent = nullptr);
    ~KuiLabelWidget() override;

    void setText(const QString &text);
    QString text() const;

    void setTextColor(const QColor &color);
    QColor textColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_textColor;
};
