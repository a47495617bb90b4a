// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/kuifw/kuiwidget.h"

#include <QColor>
#include <QString>

#include <optional>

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
    void changeEvent(QEvent *event) override;

private:
    int textWidth() const;

    QString m_text;
    // What the label draws and measures: m_text on one line, cut to a bound.
    QString m_shownText;
    QColor m_textColor;
    // Measuring a text shapes it, which layouts would otherwise repeat on every size query.
    mutable std::optional<int> m_textWidth;
};
