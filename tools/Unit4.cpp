/*
 * Edits a list of file names kept one per line in Quarn.dat. The constructor builds the widgets
 * and loads the file into the list box; the add, change and delete handlers then alter only the
 * list box, which is the sole copy of the entries. The file is dealt with on closing, when
 * FormClose joins the rows into one text and hands it to m_save together with the encoding found
 * on loading.
 */
#include "tools/Unit4.h"

#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "tools/dialogparts.h"

#include <QFileInfo>
#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>

namespace {

constexpr int kPanelWidth = 89;
constexpr int kCloseButtonBottomGap = 37; // "beenden" keeps its distance from the bottom edge

QString blockListPath()
{
    return programFile(QStringLiteral("Quarn.dat"));
}

} // namespace

TForm4::TForm4(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Form4"));

    ListBox1 = new QListWidget(this);
    ListBox1->setAccessibleName(QStringLiteral("Sperrliste"));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Button1 = makeButton(Panel1, QStringLiteral("beenden"), 8, 200);
    Button2 = makeButton(Panel1, QStringLiteral("hinzufügen"), 8, 8);
    Button3 = makeButton(Panel1, QStringLiteral("löschen"), 8, 80);
    Button4 = makeButton(Panel1, QStringLiteral("ändern"), 8, 40);
    setTabChain({ListBox1, Button1, Button2, Button3, Button4});

    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm4::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm4::Button4Click);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TForm4::Button4Click);

    // The list, panel and button must exist by now, because resizeEvent uses all three without a
    // check.
    placeDialog(this, 413, 265, 356, 264);
    FormCreate();
}

void TForm4::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    const int w = width();
    const int h = height();
    // At 356 by 264 the list is 267 wide, the panel starts at x = 267 and "beenden" sits at y =
    // 227. A dialog narrower than the panel gives the list width 0, not a negative one.
    ListBox1->setGeometry(0, 0, qMax(0, w - kPanelWidth), h);
    Panel1->setGeometry(qMax(0, w - kPanelWidth), 0, kPanelWidth, h);
    Button1->move(8, h - kCloseButtonBottomGap);
}

void TForm4::FormCreate()
{
    ListBox1->clear();
    m_encoding = TextEncoding::Utf8;
    m_save.setReadFailed(false);
    const QString path = blockListPath();
    // A missing file counts as an empty list: no message, and no failed read is recorded.
    if (!QFileInfo::exists(path))
        return;
    try {
        const TextFile file = loadTextFile(path);
        ListBox1->addItems(splitLines(file.text));
        m_encoding = file.encoding;
    } catch (const AppError &e) {
        // The file exists but gave no rows, so m_save has to know that the empty list is not its
        // content.
        m_save.setReadFailed(true);
        showErrorBox(parentWidget(), e.text());
    }
}

// Each row ends with CR LF, the last one too: rows "a" and "b" give "a\r\nb\r\n", an empty list
// gives an empty text.
bool TForm4::FormClose()
{
    QString text;
    for (int i = 0; i < ListBox1->count(); ++i)
        text += ListBox1->item(i)->text() + QStringLiteral("\r\n");
    return m_save.mayClose(this, blockListPath(), text, m_encoding, QStringLiteral("die angezeigte Liste"));
}

void TForm4::done(int result)
{
    // close() arrives here through QDialog's reject(), as does Escape; without the base call the
    // dialog stays open.
    if (FormClose())
        QDialog::done(result);
}

void TForm4::Button1Click()
{
    close();
}

void TForm4::Button2Click()
{
    runHandler(this, [this] {
        const QString text = inputBox(this, QStringLiteral("Hinzufügen"), QStringLiteral("Dateiname:"), QString());
        // An empty answer adds nothing; a new name goes to the end of the list.
        if (!text.isEmpty())
            ListBox1->addItem(text);
    });
}

void TForm4::Button4Click()
{
    runHandler(this, [this] {
        const int row = selectedRow();
        if (row < 0)
            return;
        QListWidgetItem *item = ListBox1->item(row);
        item->setText(inputBox(this, QStringLiteral("Ändern"), QStringLiteral("Dateiname"), item->text()));
        ListBox1->setCurrentRow(row);
    });
}

void TForm4::Button3Click()
{
    runHandler(this, [this] {
        const int row = selectedRow();
        if (row < 0)
            return;
        if (!askOkCancel(this, ListBox1->item(row)->text(), QStringLiteral("Löschen")))
            return;
        // takeItem gives up ownership of the item, so it must be deleted here.
        delete ListBox1->takeItem(row);
        // Removing a row can make a neighbour current. With nothing selected, another click on
        // "löschen" finds no row and cannot delete that neighbour.
        ListBox1->setCurrentRow(-1);
        ListBox1->clearSelection();
    });
}

// Goes by the selection, not the current row, which can be set while nothing is selected; -1 means
// no selection.
int TForm4::selectedRow() const
{
    const QList<QListWidgetItem *> selected = ListBox1->selectedItems();
    return selected.isEmpty() ? -1 : ListBox1->row(selected.first());
}
