#include "platform/ui/framepacer.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <utility>

namespace {
// About one frame: the window never waits longer than this for a repaint during a job, and no
// screen would show a repaint that came sooner.
constexpr int paintInterval = 16;
}

FramePacer::FramePacer(QObject *parent)
    : QObject(parent)
{
    m_paintTimer.setSingleShot(true);
    connect(&m_paintTimer, &QTimer::timeout, this, &FramePacer::paintHeldBack);
    // A window asks for its repaint with an update request, posted or (for an immediate
    // repaint) sent to the window itself; every request passes the application's filters.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

bool FramePacer::held() const
{
    return m_sinceHold.isValid() && m_sinceHold.elapsed() <= std::max(m_idleTimeOut, paintInterval);
}

bool FramePacer::eventFilter(QObject *watched, QEvent *event)
{
    // Update requests go to windows only; a QWindow's own (animations, OpenGL) pass unchanged.
    if (event->type() != QEvent::UpdateRequest || !watched->isWidgetType() || !held())
        return false;
    if (!m_sincePaint.isValid() || m_sincePaint.elapsed() >= paintInterval) {
        m_sincePaint.start();
        return false;
    }
    // The window keeps its changed areas; a new request once the interval is over paints them.
    if (!m_heldBack.contains(watched))
        m_heldBack.append(watched);
    if (!m_paintTimer.isActive())
        m_paintTimer.start(int(std::max<qint64>(1, paintInterval - m_sincePaint.elapsed())));
    return true;
}

void FramePacer::paintHeldBack()
{
    const QList<QPointer<QObject>> windows = std::exchange(m_heldBack, {});
    for (const QPointer<QObject> &window : windows)
        if (window)
            QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
