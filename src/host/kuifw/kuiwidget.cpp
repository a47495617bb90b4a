// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/kuiwidget.h"

#include <QMouseEvent>

// Turns mouse events into clicked, entered and leaved signals, with one switch for clicks and one
// for hover. A click takes two handlers: mousePressEvent accepts the left press, so that the
// release comes here too, and mouseReleaseEvent emits the signal.
KuiWidget::KuiWidget(QWidget *parent) : QWidget(parent) {}

KuiWidget::~KuiWidget() = default;

bool KuiWidget::acceptClick() const
{
    return m_acceptClick;
}

void KuiWidget::setAcceptClick(bool accept)
{
    m_acceptClick = accept;
}

bool KuiWidget::acceptHover() const
{
    return m_acceptHover;
}

void KuiWidget::setAcceptHover(bool accept)
{
    m_acceptHover = accept;
}

void KuiWidget::mousePressEvent(QMouseEvent *event)
{
    // With clicks off, the base class ignores the press and Qt offers it to the parent widget.
    if (m_acceptClick && event->button() == Qt::LeftButton)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void KuiWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_acceptClick || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Dragging off the widget cancels the click: at a width of 100, a release at x 120 emits
    // nothing.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

void KuiWidget::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_acceptHover)
        emit entered();
}

void KuiWidget::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_acceptHover)
        emit leaved();
}
