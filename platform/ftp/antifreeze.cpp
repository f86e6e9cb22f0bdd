#include "platform/ftp/antifreeze.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
// About one frame: the window never waits longer than this for a repaint during a transfer.
constexpr int paintInterval = 16;
}

AntiFreeze::AntiFreeze(QObject *parent)
    : QObject(parent)
{
    m_sinceProcess.start();
}

int AntiFreeze::interval() const
{
    return std::max(0, std::min(m_idleTimeOut, paintInterval));
}

void AntiFreeze::process()
{
    if (!m_active)
        return;
    // Restart first: a handler run from here may itself wait and process events again.
    m_sinceProcess.restart();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void AntiFreeze::processIfDue()
{
    if (m_active && m_sinceProcess.elapsed() >= interval())
        process();
}

int AntiFreeze::msUntilDue() const
{
    if (!m_active)
        return std::max(0, m_idleTimeOut);
    return int(std::max<qint64>(0, interval() - m_sinceProcess.elapsed()));
}
