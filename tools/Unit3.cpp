#include "tools/Unit3.h"

#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "tools/dialogparts.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

namespace {

QString helpPath()
{
    return programFile(QStringLiteral("Hilfe.txt"));
}

// Every line break of the file (CR LF, a lone CR, a lone LF) becomes one break of the box; a NUL
// ends the text.
QString toBoxText(QString text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

TForm3::TForm3(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Quarn Hilfe"));
    placeDialog(this, 192, 114, 870, 500);

    Button1 = makeButton(this, QStringLiteral("beenden"), 776, 432);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(8, 8, 849, 417);
    Memo1->setAccessibleName(QStringLiteral("Hilfetext"));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Lines wrap, so there is never anything to scroll sideways; a help text longer than the box
    // keeps a vertical scroll bar, or its end could only be reached with the cursor.
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setTabChangesFocus(true);
    setTabChain({Button1, Memo1});

    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);

    FormCreate();
}

void TForm3::FormCreate()
{
    Memo1->clear();
    m_encoding = TextEncoding::Utf8;
    m_save.setReadFailed(false);
    const QString path = helpPath();
    try {
        const TextFile file = loadTextFile(path);
        Memo1->setPlainText(toBoxText(file.text));
        m_encoding = file.encoding;
    } catch (const AppError &e) {
        // A missing file is created when the dialog closes; an existing one that could not be
        // read is not replaced unasked.
        m_save.setReadFailed(QFileInfo::exists(path));
        showErrorBox(parentWidget(), e.text());
    }
}

QString TForm3::memoText() const
{
    // The raw text keeps every character as typed (plain text would turn non-breaking spaces
    // into blanks); blocks are separated by the paragraph separator.
    QString text = Memo1->document()->toRawText();
    text.replace(QChar(QChar::ParagraphSeparator), QStringLiteral("\r\n"));
    return text;
}

bool TForm3::FormClose()
{
    return m_save.mayClose(this, helpPath(), memoText(), m_encoding, QStringLiteral("den angezeigten Text"));
}

void TForm3::done(int result)
{
    if (FormClose())
        QDialog::done(result);
}

void TForm3::Button1Click()
{
    close();
}
