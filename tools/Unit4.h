#pragma once

#include "platform/text/ansitext.h"
#include "tools/saveonclose.h"

#include <QDialog>

class QFrame;
class QListWidget;
class QPushButton;

// The block list editor "Form4": a list of file names kept in Quarn.dat in the program's
// directory, read when the dialog opens and written when it closes.
class TForm4 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm4(QWidget *owner);

    QListWidget *ListBox1;
    QFrame *Panel1;
    QPushButton *Button1; // "beenden"
    QPushButton *Button2; // "hinzufügen"
    QPushButton *Button3; // "löschen"
    QPushButton *Button4; // "ändern"

    // Every way of closing ends here; the dialog stays open when the list could not be saved.
    void done(int result) override;

public slots:
    void FormCreate();
    // Saves the list; false keeps the dialog open.
    bool FormClose();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int selectedRow() const;

    TextEncoding m_encoding = TextEncoding::Utf8;
    SaveOnClose m_save;
};
