#pragma once

#include <QApplication>
#include <QWidget>
#include <QtTest>

// The controls that Tab visits, in order, starting at the first one: pressed for real in the
// shown and active window, so that it is the order the user meets.
inline QList<QWidget *> tabStops(QWidget *window, QWidget *first, int count)
{
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        return {};
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget *> visited;
    for (int i = 0; i < count; ++i) {
        QWidget *focus = QApplication::focusWidget();
        visited.append(focus);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return visited;
}
