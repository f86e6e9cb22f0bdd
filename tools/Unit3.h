#pragma once

#include "platform/text/ansitext.h"
#include "tools/saveonclose.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The help viewer "Quarn Hilfe": shows Hilfe.txt from the program's directory in an editable
// text box and writes the box's text back when it closes, so it is the help text's editor too.
class TForm3 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm3(QWidget *owner);

    QPlainTextEdit *Memo1;
    QPushButton *Button1; // "beenden"

    // Every way of closing ends here; the dialog stays open when the text could not be saved.
    void done(int result) override;

    // The box's text as the file holds it: CR LF between lines, nothing added at the end.
    QString memoText() const;

public slots:
    void FormCreate();
    // Saves the text; false keeps the dialog open.
    bool FormClose();
    void Button1Click();

private:
    TextEncoding m_encoding = TextEncoding::Utf8;
    SaveOnClose m_save;
};
