// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QWidget>

// A widget of the host's layouts. With acceptClick it emits clicked() when a left press is released
// inside it and keeps the click from its parents; without, the click goes on to the parent. With
// acceptHover it emits entered() and leaved() as the mouse comes and goes.
class KUIFW_API KuiWidget : public QWidget
{
    Q_OBJECT

public:
    explicit KuiWidget(QWidget *parent = nullptr);
    ~KuiWidget() override;

    bool acceptClick() const;
    void setAcceptClick(bool accept);
    bool acceptHover() const;
    void setAcceptHover(bool accept);

signals:
    void clicked();
    void entered();
    void leaved();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_acceptClick = false;
    bool m_acceptHover = false;
};
