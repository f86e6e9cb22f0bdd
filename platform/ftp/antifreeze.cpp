#include "platform/ftp/antifreeze.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <utility>

namespace {
// About one frame: the window never waits longer than this for a repaint during a transfer,
// and no screen would show a repaint that came sooner.
constexpr int paintInterval = 16;
}

AntiFreeze::AntiFreeze(QObject *parent)
    : QObject(parent)
{
    m_sinceProcess.start();
    m_paintTimer.setSingleShot(true);
    connect(&m_paintTimer, &QTimer::timeout, this, &AntiFreeze::paintHeldBack);
    // A window asks for its repaint with an update request, posted or (for an immediate
    // repaint) sent to the window itself; every request passes the application's filters.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

int AntiFreeze::interval() const
{
    return std::max(0, std::min(m_idleTimeOut, paintInterval));
}

bool AntiFreeze::callRunning() const
{
    return m_sinceCall.isValid() && m_sinceCall.elapsed() <= std::max(m_idleTimeOut, paintInterval);
}

void AntiFreeze::process()
{
    m_sinceCall.start();
    if (!m_active)
        return;
    // Restart first: a handler run from here may itself wait and process events again.
    m_sinceProcess.restart();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void AntiFreeze::processIfDue()
{
    m_sinceCall.start();
    if (m_active && m_sinceProcess.elapsed() >= interval())
        process();
}

int AntiFreeze::msUntilDue() const
{
    if (!m_active)
        return std::max(0, m_idleTimeOut);
    return int(std::max<qint64>(0, interval() - m_sinceProcess.elapsed()));
}

bool AntiFreeze::eventFilter(QObject *watched, QEvent *event)
{
    // Update requests go to windows only; a QWindow's own (animations, OpenGL) pass unchanged.
    if (event->type() != QEvent::UpdateRequest || !watched->isWidgetType() || !m_active || !callRunning())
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

void AntiFreeze::paintHeldBack()
{
    const QList<QPointer<QObject>> windows = std::exchange(m_heldBack, {});
    for (const QPointer<QObject> &window : windows)
        if (window)
            QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
