#pragma once

#include <QPushButton>
#include <QWidget>

#include <initializer_list>

// Pieces that the side dialogs share.

// Places a dialog at its design position with its design outer size. The controls were laid out
// for the client area of a classic sizeable frame (4 pixels of border on each side, a caption of
// 19), so that area is what the dialog gets; the window manager adds its own frame around it.
inline void placeDialog(QWidget *dialog, int left, int top, int outerWidth, int outerHeight)
{
    constexpr int frameWidth = 8;
    constexpr int frameHeight = 27;
    dialog->move(left, top);
    dialog->resize(outerWidth - frameWidth, outerHeight - frameHeight);
}

// A push button of the design size 75 x 25. Enter in a field or list presses no button on the
// user's behalf (in the name box, say, it would save and close while accepting a completion).
inline QPushButton *makeButton(QWidget *parent, const QString &caption, int left, int top)
{
    auto *button = new QPushButton(caption, parent);
    button->setGeometry(left, top, 75, 25);
    button->setAccessibleName(caption);
    button->setAutoDefault(false);
    return button;
}

// The tab order: each control after the one before it.
inline void setTabChain(std::initializer_list<QWidget *> controls)
{
    QWidget *previous = nullptr;
    for (QWidget *control : controls) {
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}
