#include "app/Unit1.h"
#include "app/remotelisting.h"

#include "platform/remote/trafficlogger.h"
#include "platform/settings/credentialstore.h"
#include "platform/settings/inifile.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/framepacer.h"
#include "platform/ui/labelholder.h"
#include "platform/ui/profilecombobox.h"
#include "platform/ui/protocollog.h"
#include "sync/syncdialog.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>


namespace {

const QString kForm = QStringLiteral("FORM");

// The window's outer size is never smaller than this.
constexpr int kMinOuterWidth = 750;
constexpr int kMinOuterHeight = 385;
// How much of the window's top edge must lie on a screen for the user to reach and drag it.
constexpr int kReachableWidth = 100;
constexpr int kReachableHeight = 30;

// The command column and its buttons; a caption needs this much room beside its text.
constexpr int kCommandColumnWidth = 92;
constexpr int kCommandButtonWidth = 75;
constexpr int kCaptionMargin = 10;

// The remote folder's label reaches this far unless "abbrechen" stands beside it.
constexpr int kRemoteDirLabelWidth = 1000;
// Room between "abbrechen" and the edge of the strip under the remote list.
constexpr int kCancelMargin = 4;

// Column captions and start widths of the remote list.
constexpr int kColumnWidths[] = {100, 40, 70, 50, 70, 22, 55};
constexpr int kColumnCount = RemoteListModel::ColumnCount;

// Every bar between two panes is this thick.
constexpr int kSplitterWidth = 3;
// The fields of the login strip.
constexpr int kFieldWidth = 121;
constexpr int kNarrowestField = 60;

// How far a strip under a list can be dragged together.
constexpr int kStripMinimum = 30;

QString withoutMnemonic(QString caption)
{
    // "&&" stands for a literal "&"; a single "&" marks the accelerator.
    QString result;
    result.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&'))
                result += QLatin1Char('&');
            ++i;
            if (i < caption.size() && caption[i] != QLatin1Char('&'))
                result += caption[i];
            continue;
        }
        result += caption[i];
    }
    return result;
}

template <typename Widget>
Widget *named(Widget *widget, const QString &accessibleName)
{
    widget->setAccessibleName(accessibleName);
    return widget;
}

QWidget *strip(QWidget *parent, const QString &accessibleName)
{
    auto *panel = named(new QWidget(parent), accessibleName);
    panel->setMinimumHeight(kStripMinimum);
    return panel;
}

QSplitter *pane(Qt::Orientation orientation, const QString &accessibleName, QWidget *parent = nullptr)
{
    auto *splitter = named(new QSplitter(orientation, parent), accessibleName);
    splitter->setHandleWidth(kSplitterWidth);
    splitter->setChildrenCollapsible(false);
    splitter->setOpaqueResize(true);
    return splitter;
}

QSplitterHandle *bar(QSplitter *splitter, int index, const QString &accessibleName)
{
    return named(splitter->handle(index), accessibleName);
}

// The width a push button needs to show its caption unclipped.
int buttonWidthFor(const QPushButton *button)
{
    return button->fontMetrics().horizontalAdvance(withoutMnemonic(button->text())) + kCaptionMargin;
}

// The font in which every caption fits the room: the given font, narrowed and then made smaller
// only as far as the widest caption needs.
QFont fittingFont(QFont font, const QStringList &captions, int room)
{
    auto fits = [&] {
        const QFontMetrics metrics(font);
        return std::all_of(captions.begin(), captions.end(),
                           [&](const QString &caption) { return metrics.horizontalAdvance(caption) <= room; });
    };
    for (int stretch = 95; stretch >= QFont::Condensed && !fits(); stretch -= 5)
        font.setStretch(stretch);
    for (qreal size = font.pointSizeF(); size > 1 && !fits();) {
        size -= 0.5;
        font.setPointSizeF(size);
    }
    return font;
}

// The area of the screen that holds the point, else of the primary screen; empty without screens.
QRect screenAreaAt(QPoint point)
{
    QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The stored outer geometry as the screens can show it: no larger than the screen it lies on (nor
// smaller than the window's minimum), and moved onto that screen where too little of its top edge
// would be on it to grab. A layout from another machine or a damaged file must neither lose the
// window nor hand Qt sizes it cannot paint.
QRect shownOuterGeometry(int left, int top, int width, int height)
{
    // Far beyond any screen, yet safe to add sizes to.
    left = qBound(-QWIDGETSIZE_MAX, left, QWIDGETSIZE_MAX);
    top = qBound(-QWIDGETSIZE_MAX, top, QWIDGETSIZE_MAX);
    const QRect area = screenAreaAt(QPoint(left, top));
    if (area.isEmpty())
        return QRect(left, top, qBound(kMinOuterWidth, width, QWIDGETSIZE_MAX),
                     qBound(kMinOuterHeight, height, QWIDGETSIZE_MAX));

    QRect outer(left, top, qBound(kMinOuterWidth, width, qMax(kMinOuterWidth, area.width())),
                qBound(kMinOuterHeight, height, qMax(kMinOuterHeight, area.height())));
    const int seenWidth = qMin(outer.right(), area.right()) - qMax(outer.left(), area.left()) + 1;
    if (seenWidth < kReachableWidth)
        outer.moveLeft(qMax(area.left(), qMin(outer.left(), area.left() + area.width() - outer.width())));
    if (outer.top() < area.top() || outer.top() + kReachableHeight > area.top() + area.height())
        outer.moveTop(qMax(area.top(), qMin(outer.top(), area.top() + area.height() - outer.height())));
    return outer;
}

// Qt announces a combo box on Linux by its current text, so the drive box would be read out as
// "/" and the profile box by the profile it shows. Here a combo box is announced by its name (or
// its label's text) and its text is its value, as on the other platforms; one without either
// keeps its text as its name.
class NamedComboBoxInterface : public QAccessibleWidget
{
public:
    explicit NamedComboBoxInterface(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override
    {
        const QString value = box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        if (kind == QAccessible::Value)
            return value;
        const QString text = QAccessibleWidget::text(kind);
        return text.isEmpty() && kind == QAccessible::Name ? value : text;
    }

    // The children: the drop-down list, and the edit line where the box has one.
    int childCount() const override { return box()->isEditable() ? 2 : 1; }

    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QLineEdit *edit = box()->isEditable() ? box()->lineEdit() : nullptr;
        if (edit && QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y))
            return child(1);
        return nullptr;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString &action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

QAccessibleInterface *namedComboBoxInterface(const QString &, QObject *object)
{
    // Asked as early as the box's construction, before it has its name: every combo box gets it.
    auto *box = qobject_cast<QComboBox *>(object);
    return box ? new NamedComboBoxInterface(box) : nullptr;
}

// Calls a handler of the window so that its errors go to the error box.
template <typename Sender, typename Signal>
void bindHandler(TForm1 *form, Sender *sender, Signal signal, void (TForm1::*handler)())
{
    QObject::connect(sender, signal, form, [form, handler] { runHandler(form, [form, handler] { (form->*handler)(); }); });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TForm1::TForm1(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quarn Version 1.0"));
    setAccessibleName(QStringLiteral("Quarn"));
    // Installed once; a second install of the same factory changes nothing.
    QAccessible::installFactory(namedComboBoxInterface);

    IdLogDebug1 = new TrafficLogger(this);
    IdAntiFreeze1 = new FramePacer(this);
    IdAntiFreeze1->setIdleTimeOut(50);
    // The clients live on the session's thread, the controller's (StartSession). A certificate
    // that the system's authorities do not vouch for, or an SFTP host key that the lists of
    // known hosts do not hold, is put to the user by the controller's question (AnswerQuestion),
    // before anything of the login is sent.
    RemoteEntries = new RemoteListModel(this);
    StartSession();

    createControls();
    fitToFont();
    bindEvents();

    // The local pane starts in the process's current directory.
    ChangeLocalDir(QDir::currentPath());

    FormCreate();
}

TForm1::~TForm1()
{
    StopSession();
    // The remote list reports its own clearing while it is being destroyed; nobody listens then.
    disconnect(ListView1, nullptr, this, nullptr);
    disconnect(ListView1->selectionModel(), nullptr, this, nullptr);
    disconnect(ListView1->model(), nullptr, this, nullptr);
}

void TForm1::createControls()
{
    // ---- Menus
    MainMenu1 = menuBar();
    MainMenu1->setAccessibleName(QStringLiteral("Menüleiste"));
    auto menu = [this](const QString &title) {
        QMenu *m = MainMenu1->addMenu(title);
        m->setAccessibleName(title);
        return m;
    };
    Datei1 = menu(QStringLiteral("Datei"));
    Sperrliste1 = Datei1->addAction(QStringLiteral("Sperrliste"));
    Verwalten1 = Datei1->addAction(QStringLiteral("Host verwalten"));
    N1 = Datei1->addSeparator();
    beenden1 = Datei1->addAction(QStringLiteral("beenden"));

    Aktionen1 = menu(QStringLiteral("Aktionen"));
    allesLschen2 = Aktionen1->addAction(QStringLiteral("alles Löschen"));
    alleskopieren2 = Aktionen1->addAction(QStringLiteral("alles kopieren"));
    N2 = Aktionen1->addSeparator();
    synkronisierenmitWEB1 = Aktionen1->addAction(QStringLiteral("synchronisieren mit WEB"));
    ssnkronisierenmitLW1 = Aktionen1->addAction(QStringLiteral("synchronisieren mit LW"));
    synkronisierenmitWEB1->setEnabled(false);
    ssnkronisierenmitLW1->setEnabled(false);

    Info1 = menu(QStringLiteral("Info"));
    Hilfe1 = Info1->addAction(QStringLiteral("Hilfe"));

    PopupMenu1 = named(new QMenu(this), QStringLiteral("Kontextmenü der Serverdateien"));
    alleslschen1 = PopupMenu1->addAction(QStringLiteral("alles löschen"));
    alleskopieren1 = PopupMenu1->addAction(QStringLiteral("alles kopieren"));
    N3 = PopupMenu1->addSeparator();
    synchronisierenmitWEB1 = PopupMenu1->addAction(QStringLiteral("synchronisieren mit WEB"));
    synchronisierenmitLW1 = PopupMenu1->addAction(QStringLiteral("synchronisieren mit LW"));

    auto button = [](QWidget *parent, const QString &caption, int x, int y) {
        auto *b = new QPushButton(parent);
        SetCaption(b, caption);
        b->setAutoDefault(false);
        b->setGeometry(x, y, 75, 25);
        return b;
    };
    auto checkBox = [](QWidget *parent, const QString &caption, int x, int y, int width, bool checked) {
        auto *c = named(new QCheckBox(caption, parent), caption);
        c->setChecked(checked);
        c->setGeometry(x, y, width, 17);
        return c;
    };
    auto label = [](QWidget *parent, const QString &text, int x, int y) {
        auto *l = new QLabel(text, parent);
        l->move(x, y);
        l->resize(l->sizeHint());
        return l;
    };
    auto edit = [](QWidget *parent, const QString &name, int x, int y) {
        auto *e = named(new QLineEdit(parent), name);
        e->setGeometry(x, y, kFieldWidth, 21);
        return e;
    };

    // ---- Window body: main area over the protocol log
    ClientArea = pane(Qt::Vertical, QStringLiteral("Fensterinhalt"));
    setCentralWidget(ClientArea);

    Panel2 = pane(Qt::Horizontal, QStringLiteral("Hauptbereich"));
    Panel2->setMinimumHeight(244);
    ClientArea->addWidget(Panel2);

    ListBox1 = named(new ProtocolLog, QStringLiteral("Protokoll"));
    ListBox1->setMinimumHeight(kStripMinimum);
    ClientArea->addWidget(ListBox1);

    // A local column: a list over a strip.
    auto column = [this](const QString &name, QWidget *list, QWidget *strip) {
        QSplitter *splitter = pane(Qt::Vertical, name);
        Panel2->addWidget(splitter);
        splitter->addWidget(list);
        splitter->addWidget(strip);
        return splitter;
    };

    // ---- Directory column
    DirectoryListBox1 = named(new DirectoryListBox, QStringLiteral("Lokale Verzeichnisse"));
    Panel11 = strip(nullptr, QStringLiteral("Auswahl und Verzeichnis-Upload"));
    Panel5 = column(QStringLiteral("Verzeichnisspalte"), DirectoryListBox1, Panel11);

    DriveComboBox1 = named(new DriveComboBox(Panel11), QStringLiteral("Laufwerk"));
    DriveComboBox1->setGeometry(0, 8, 145, 19);
    RadioGroup1 = named(new QGroupBox(QStringLiteral("Auswahl"), Panel11), QStringLiteral("Auswahl"));
    RadioGroup1->setGeometry(8, 32, 113, 33);
    RadioGroup1Items = new QButtonGroup(RadioGroup1);
    auto *all = named(new QRadioButton(QStringLiteral("alle"), RadioGroup1), QStringLiteral("alle"));
    auto *archive = named(new QRadioButton(QStringLiteral("archiv"), RadioGroup1), QStringLiteral("archiv"));
    RadioGroup1Items->addButton(all, 0);
    RadioGroup1Items->addButton(archive, 1);
    archive->setChecked(true);
    CheckBox1 = checkBox(Panel11, QStringLiteral("Archivbyte zurücksetzen"), 8, 72, 137, true);
    Button1 = button(Panel11, QStringLiteral("Upload Dir"), 8, 88);

    // ---- File column
    FileListBox1 = named(new FileListBox, QStringLiteral("Lokale Dateien"));
    Panel10 = strip(nullptr, QStringLiteral("Lokales Verzeichnis und Datei-Upload"));
    Panel4 = column(QStringLiteral("Dateispalte"), FileListBox1, Panel10);
    Label1 = label(Panel10, QString(), 9, 9);
    Button2 = button(Panel10, QStringLiteral("Upload Datei"), 11, 32);

    // ---- Remote area
    Panel3 = pane(Qt::Horizontal, QStringLiteral("Serverbereich"));
    Panel2->addWidget(Panel3);
    Panel7 = pane(Qt::Vertical, QStringLiteral("Serververbindung und Serverdateien"));
    Panel3->addWidget(Panel7);

    Panel6 = strip(nullptr, QStringLiteral("Anmeldung"));
    Panel7->addWidget(Panel6);
    Panel6->setMinimumWidth(150);
    ComboBox1 = named(new ProfileComboBox(Panel6), QStringLiteral("Profil"));
    ComboBox1->setGeometry(8, 8, 153, 21);
    // The edit line takes the focus, so it is what a screen reader announces.
    ComboBox1->lineEdit()->setAccessibleName(QStringLiteral("Profil"));
    Label2 = label(Panel6, QStringLiteral("Host"), 8, 40);
    Edit1 = edit(Panel6, QStringLiteral("Host"), 40, 32);
    Label3 = label(Panel6, QStringLiteral("Name"), 168, 16);
    Edit2 = edit(Panel6, QStringLiteral("Name"), 216, 8);
    Label4 = label(Panel6, QStringLiteral("Passwort"), 168, 40);
    Edit3 = edit(Panel6, QStringLiteral("Passwort"), 216, 32);
    Edit3->setEchoMode(QLineEdit::Password);
    Label2->setBuddy(Edit1);
    Label3->setBuddy(Edit2);
    Label4->setBuddy(Edit3);
    Button11 = button(Panel6, QStringLiteral("abbrechen"), 345, 7);
    Button11->setEnabled(false);

    ListView1 = named(new RemoteListView(RemoteEntries), QStringLiteral("Serverdateien"));
    Panel7->addWidget(ListView1);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int i = 0; i < kColumnCount; ++i)
        ListView1->setColumnWidth(i, kColumnWidths[i]);

    ListBox2 = named(new LineListBox, QStringLiteral("Rohliste"));
    Panel7->addWidget(ListBox2);
    ListBox2->hide();

    Panel9 = strip(nullptr, QStringLiteral("Optionen und Webordner"));
    Panel7->addWidget(Panel9);
    CheckBox3 = checkBox(Panel9, QStringLiteral("Protokoll"), 0, 0, 70, true);
    CheckBox2 = checkBox(Panel9, QStringLiteral("Passivmodus"), 0, 16, 97, false);
    Label5 = label(Panel9, QStringLiteral("Webordner:"), 72, 0);
    Label6 = label(Panel9, QStringLiteral("/"), 128, 0);

    // ---- Command column, created in column order
    Panel8 = named(new QWidget, QStringLiteral("Befehle"));
    Panel3->addWidget(Panel8);
    Button10 = button(Panel8, QStringLiteral("beenden"), 8, 208);
    Button3 = button(Panel8, QStringLiteral("Download"), 8, 150);
    Button4 = button(Panel8, QStringLiteral("&Löschen"), 8, 125);
    Button5 = button(Panel8, QStringLiteral("umbenennen"), 8, 100);
    Button7 = button(Panel8, QStringLiteral("neuer Ordner"), 8, 50);
    Button8 = button(Panel8, QStringLiteral("Ordner zurück"), 8, 75);
    Button12 = button(Panel8, QStringLiteral("syncron"), 8, 175);
    Button9 = button(Panel8, QStringLiteral("Verbinden"), 8, 5);
    m_commandColumn = {Button10, Button3, Button4, Button5, Button7, Button8, Button12, Button9};

    // ---- Status bar: panel 0 under the progress bar, panel 1 for texts
    StatusBar1 = named(new QStatusBar, QStringLiteral("Statusleiste"));
    setStatusBar(StatusBar1);
    StatusBar1->setFixedHeight(19);
    auto *panel0 = named(new QWidget, QStringLiteral("Fortschrittsfeld"));
    panel0->setFixedWidth(194);
    StatusBar1->addWidget(panel0);
    // Its text changes with every block of a transfer: held apart, so the window is not laid
    // out again each time.
    m_statusPanel1 = new QLabel;
    StatusBar1->addWidget(named(new LabelHolder(m_statusPanel1), QStringLiteral("Statustext")), 1);
    // A read-only field rather than a label: a screen reader announces it as "Verschlüsselung"
    // with its state, where a label would be read by its text alone.
    EncryptionLabel = named(new QLineEdit, QStringLiteral("Verschlüsselung"));
    EncryptionLabel->setReadOnly(true);
    EncryptionLabel->setFrame(false);
    EncryptionLabel->setFocusPolicy(Qt::NoFocus);
    EncryptionLabel->setMinimumWidth(EncryptionLabel->fontMetrics().horizontalAdvance(QStringLiteral("TLS-verschlüsselt")) + 12);
    EncryptionLabel->setMaximumWidth(EncryptionLabel->minimumWidth());
    EncryptionLabel->setStyleSheet(QStringLiteral("background: transparent"));
    StatusBar1->addPermanentWidget(EncryptionLabel);
    ProgressBar1 = named(new QProgressBar(StatusBar1), QStringLiteral("Fortschritt"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(1, 2, 199, 17);

    // ---- Pane sizes: the lists take what the strips leave
    ClientArea->setStretchFactor(0, 1);
    ClientArea->setStretchFactor(1, 0);
    Panel2->setStretchFactor(0, 0);
    Panel2->setStretchFactor(1, 0);
    Panel2->setStretchFactor(2, 1);
    Panel3->setStretchFactor(0, 1);
    Panel3->setStretchFactor(1, 0);
    Panel4->setStretchFactor(0, 1);
    Panel4->setStretchFactor(1, 0);
    Panel5->setStretchFactor(0, 1);
    Panel5->setStretchFactor(1, 0);
    for (int i = 0; i < Panel7->count(); ++i)
        Panel7->setStretchFactor(i, Panel7->widget(i) == ListView1 ? 1 : 0);

    Splitter1 = bar(ClientArea, 1, QStringLiteral("Trenner über dem Protokoll"));
    Splitter3 = bar(Panel2, 1, QStringLiteral("Trenner zwischen Verzeichnissen und Dateien"));
    Splitter2 = bar(Panel2, 2, QStringLiteral("Trenner zwischen lokaler Seite und Server"));
    Splitter5 = bar(Panel3, 1, QStringLiteral("Trenner vor den Befehlen"));
    Splitter4 = bar(Panel7, 1, QStringLiteral("Trenner unter der Anmeldung"));
    bar(Panel7, 2, QStringLiteral("Trenner über der Rohliste"));
    Splitter6 = bar(Panel7, 3, QStringLiteral("Trenner über dem Webordner"));
    Splitter7 = bar(Panel4, 1, QStringLiteral("Trenner über dem lokalen Verzeichnis"));
    Splitter8 = bar(Panel5, 1, QStringLiteral("Trenner über der Auswahl"));

    // ---- The local pane's controls follow each other
    DriveComboBox1->setDirList(DirectoryListBox1);
    DirectoryListBox1->setDriveCombo(DriveComboBox1);
    DirectoryListBox1->setDirLabel(Label1);
    DirectoryListBox1->setFileList(FileListBox1);

    // ---- Tab order: local pane, login strip, remote list, options, command column, log
    const QList<QWidget *> tabOrder = {
        DriveComboBox1, DirectoryListBox1, all, archive, CheckBox1, Button1,
        FileListBox1, Button2,
        ComboBox1, Edit1, Edit2, Edit3, Button11,
        ListView1, CheckBox3, CheckBox2,
        Button9, Button7, Button8, Button5, Button4, Button3, Button12, Button10,
        ListBox1,
    };
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

// The design's sizes and positions assume a small dialog font. Where the platform's font needs
// more room, a control grows to show its caption and the controls beside or below it move on.
void TForm1::fitToFont()
{
    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = metrics.height();
    auto atLeast = [](int design, int needed) { return qMax(design, needed); };

    // Command column: 92 wide with buttons of 75, as designed and as the layouts stored on the
    // other platform hold. Where the platform's font is wider than the design's, the column takes
    // a narrower or smaller font, so that every caption fits its button.
    QStringList captions;
    for (QWidget *w : std::as_const(m_commandColumn))
        captions.append(withoutMnemonic(static_cast<QPushButton *>(w)->text()));
    Panel8->setFont(fittingFont(Panel8->font(), captions, kCommandButtonWidth - kCaptionMargin));
    const int columnLineHeight = QFontMetrics(Panel8->font()).height();
    for (QWidget *w : std::as_const(m_commandColumn))
        w->resize(kCommandButtonWidth, atLeast(25, columnLineHeight + 8));
    Panel8->setFixedWidth(kCommandColumnWidth);

    auto fitCheck = [&](QAbstractButton *b) {
        b->resize(atLeast(b->width(), b->sizeHint().width()), atLeast(b->height(), lineHeight + 3));
    };
    auto fitButton = [&](QPushButton *b) {
        b->resize(atLeast(b->width(), buttonWidthFor(b)), atLeast(b->height(), lineHeight + 8));
    };
    auto fitField = [&](QWidget *w) { w->resize(w->width(), atLeast(w->height(), w->sizeHint().height())); };

    // Directory column strip: drive box, "Auswahl" with its two items side by side, check box
    // and button one below the other.
    fitField(DriveComboBox1);
    const QList<QAbstractButton *> items = RadioGroup1Items->buttons();
    const int itemTop = lineHeight + 1;
    const int itemHeight = atLeast(17, lineHeight + 3);
    QAbstractButton *all = items[0];
    QAbstractButton *archive = items[1];
    all->setGeometry(8, itemTop, all->sizeHint().width(), itemHeight);
    const int secondColumn = atLeast(8 + (113 - 16) / 2, all->geometry().right() + 6);
    archive->setGeometry(secondColumn, itemTop, archive->sizeHint().width(), itemHeight);
    RadioGroup1->move(8, atLeast(32, DriveComboBox1->geometry().bottom() + 3));
    RadioGroup1->resize(atLeast(113, archive->geometry().right() + 8), atLeast(33, itemTop + itemHeight + 2));
    fitCheck(CheckBox1);
    CheckBox1->move(8, atLeast(72, RadioGroup1->geometry().bottom() + 6));
    fitButton(Button1);
    Button1->move(8, atLeast(88, CheckBox1->geometry().bottom()));
    int stripWidth = 150;
    for (QWidget *w : {static_cast<QWidget *>(DriveComboBox1), static_cast<QWidget *>(RadioGroup1),
                       static_cast<QWidget *>(CheckBox1), static_cast<QWidget *>(Button1)})
        stripWidth = atLeast(stripWidth, w->geometry().right() + 3);
    Panel11->setMinimumWidth(stripWidth);
    m_directoryColumnWidth = atLeast(152, stripWidth);

    // File column strip: the directory label, the upload button below it.
    Label1->setGeometry(9, 9, 1000, atLeast(13, lineHeight));
    fitButton(Button2);
    Button2->move(11, atLeast(32, Label1->geometry().bottom() + 6));
    Panel10->setMinimumWidth(atLeast(100, Button2->geometry().right() + 3));
    m_fileColumnWidth = atLeast(140, Button2->geometry().right() + 3);

    // Login strip: labels beside their fields, the second field column after the wider label.
    for (QWidget *w : {static_cast<QWidget *>(ComboBox1), static_cast<QWidget *>(Edit1),
                       static_cast<QWidget *>(Edit2), static_cast<QWidget *>(Edit3)})
        fitField(w);
    Edit1->move(atLeast(40, Label2->geometry().right() + 5), 32);
    const int secondFieldColumn = atLeast(216, qMax(Label3->geometry().right(), Label4->geometry().right()) + 5);
    Edit2->move(secondFieldColumn, 8);
    Edit3->move(secondFieldColumn, 32);
    fitButton(Button11);
    m_cancelPlace = QPoint(atLeast(345, Edit2->geometry().right() + 9), 7);
    Button11->move(m_cancelPlace);
    Panel6->installEventFilter(this);
    Panel9->installEventFilter(this);

    // Options strip: the two check boxes one below the other, the folder labels beside them.
    fitCheck(CheckBox3);
    fitCheck(CheckBox2);
    CheckBox2->move(0, atLeast(16, CheckBox3->geometry().bottom() - 1));
    Label5->move(atLeast(72, CheckBox3->geometry().right() + 3), 0);
    Label6->setGeometry(atLeast(128, Label5->geometry().right() + 3), 0, kRemoteDirLabelWidth, Label5->height());
}

void TForm1::bindEvents()
{
    // Components: their events run inside the client's calls.
    IdLogDebug1->onLogItem = [this](QString &line) { IdLogDebug1LogItem(line); };
    connect(&CredentialStore::instance(), &CredentialStore::unavailable, this, &TForm1::setStatusText);

    // Controls.
    bindHandler(this, ComboBox1, &ProfileComboBox::entrySelected, &TForm1::ComboBox1Select);
    bindHandler(this, ComboBox1, &ProfileComboBox::entryChanged, &TForm1::ComboBox1Change);
    bindHandler(this, Button11, &QPushButton::clicked, &TForm1::Button11Click);
    // Esc cancels a running transfer as the button does; like the button, only while it is enabled.
    auto *cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), Button11);
    connect(cancelKey, &QShortcut::activated, Button11, &QPushButton::click);
    // Enter presses the focused button, as Space does (eventFilter).
    for (QPushButton *button : findChildren<QPushButton *>())
        button->installEventFilter(this);
    bindHandler(this, CheckBox3, &QCheckBox::toggled, &TForm1::CheckBox3Click);
    bindHandler(this, CheckBox2, &QCheckBox::toggled, &TForm1::CheckBox2Click);
    bindHandler(this, ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, &TForm1::ListView1Change);
    bindHandler(this, ListView1->selectionModel(), &QItemSelectionModel::currentChanged, &TForm1::ListView1Change);
    QAbstractItemModel *model = ListView1->model();
    bindHandler(this, model, &QAbstractItemModel::rowsInserted, &TForm1::ListView1Change);
    bindHandler(this, model, &QAbstractItemModel::rowsRemoved, &TForm1::ListView1Change);
    bindHandler(this, model, &QAbstractItemModel::dataChanged, &TForm1::ListView1Change);
    bindHandler(this, model, &QAbstractItemModel::modelReset, &TForm1::ListView1Change);
    bindHandler(this, model, &QAbstractItemModel::rowsMoved, &TForm1::ListView1Change);
    bindHandler(this, ListView1, &QAbstractItemView::clicked, &TForm1::ListView1Click);
    bindHandler(this, ListView1, &QAbstractItemView::doubleClicked, &TForm1::ListView1DblClick);
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos)); });
    bindHandler(this, PopupMenu1, &QMenu::aboutToShow, &TForm1::PopupMenu1Popup);

    bindHandler(this, Button3, &QPushButton::clicked, &TForm1::ListView1DblClick);
    bindHandler(this, Button4, &QPushButton::clicked, &TForm1::Button4Click);
    bindHandler(this, Button5, &QPushButton::clicked, &TForm1::Button5Click);
    bindHandler(this, Button7, &QPushButton::clicked, &TForm1::Button7Click);
    bindHandler(this, Button8, &QPushButton::clicked, &TForm1::Button8Click);
    bindHandler(this, Button9, &QPushButton::clicked, &TForm1::Button9Click);
    bindHandler(this, Button10, &QPushButton::clicked, &TForm1::Button10Click);
    bindHandler(this, Button1, &QPushButton::clicked, &TForm1::Button1Click);
    bindHandler(this, Button2, &QPushButton::clicked, &TForm1::Button2Click);
    bindHandler(this, Button12, &QPushButton::clicked, &TForm1::Button12Click);
    // "Auswahl" reports a change of its selection only, not a click on the selected item.
    connect(RadioGroup1Items, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            runHandler(this, [this] { RadioGroup1Click(); });
    });

    bindHandler(this, Sperrliste1, &QAction::triggered, &TForm1::Sperrliste1Click);
    bindHandler(this, Verwalten1, &QAction::triggered, &TForm1::Verwalten1Click);
    bindHandler(this, beenden1, &QAction::triggered, &TForm1::beenden1Click);
    bindHandler(this, allesLschen2, &QAction::triggered, &TForm1::alleslschen1Click);
    bindHandler(this, alleslschen1, &QAction::triggered, &TForm1::alleslschen1Click);
    bindHandler(this, alleskopieren2, &QAction::triggered, &TForm1::alleskopieren1Click);
    bindHandler(this, alleskopieren1, &QAction::triggered, &TForm1::alleskopieren1Click);
    bindHandler(this, synkronisierenmitWEB1, &QAction::triggered, &TForm1::synchronisierenmitWEB1Click);
    bindHandler(this, synchronisierenmitWEB1, &QAction::triggered, &TForm1::synchronisierenmitWEB1Click);
    bindHandler(this, ssnkronisierenmitLW1, &QAction::triggered, &TForm1::synchronisierenmitLW1Click);
    bindHandler(this, synchronisierenmitLW1, &QAction::triggered, &TForm1::synchronisierenmitLW1Click);
    bindHandler(this, Hilfe1, &QAction::triggered, &TForm1::Hilfe1Click);
}

// ---------------------------------------------------------------------------------------------
// Create and close

void TForm1::FormCreate()
{
    IniFile ini = IniFile::settings();

    {
        const QSignalBlocker quiet(ComboBox1);
        ComboBox1->clear();
        ComboBox1->addItems(ini.readSection(QStringLiteral("HOSTS")));
        ComboBox1->setCurrentIndex(-1);
        ComboBox1->setEditText(QString());
    }

    const int top = ini.readInteger(kForm, QStringLiteral("TOP"), 200);
    const int left = ini.readInteger(kForm, QStringLiteral("LEFT"), 260);
    const int height = ini.readInteger(kForm, QStringLiteral("HEIGHT"), kMinOuterHeight);
    const int width = ini.readInteger(kForm, QStringLiteral("WIDTH"), kMinOuterWidth);
    m_outerGeometry = shownOuterGeometry(left, top, width, height);
    m_placePending = true;
    applyOuterGeometry();
    // Column widths and strip heights are no larger than that screen either.
    const QRect screen = screenAreaAt(m_outerGeometry.topLeft());
    const int widest = screen.isEmpty() ? QWIDGETSIZE_MAX : screen.width();
    const int highest = screen.isEmpty() ? QWIDGETSIZE_MAX : screen.height();

    if (ini.readBool(kForm, QStringLiteral("MAX"), false))
        setWindowState(windowState() | Qt::WindowMaximized);
    else
        setWindowState(windowState() & ~Qt::WindowMaximized);

    for (int i = 0; i < kColumnCount; ++i)
        ListView1->setColumnWidth(
            i, qBound(0, ini.readInteger(kForm, QStringLiteral("c%1").arg(i), kColumnWidths[i]), widest));

    // The command column's width is fixed, so a stored pa8 cannot change it; the strips under
    // the three lists take their stored heights, the lists the rest.
    const int pa9 = qBound(0, ini.readInteger(kForm, QStringLiteral("pa9"), 33), highest);
    const int pa10 = qBound(0, ini.readInteger(kForm, QStringLiteral("pa10"), 66), highest);
    const int pa11 = qBound(0, ini.readInteger(kForm, QStringLiteral("pa11"), 120), highest);
    const int rest = 10000;
    Panel7->setSizes({64, rest, 0, pa9});
    Panel4->setSizes({rest, pa10});
    Panel5->setSizes({rest, pa11});
    // The log and the two local columns start from the design's sizes every time.
    ClientArea->setSizes({rest, 65});
    Panel2->setSizes({m_directoryColumnWidth, m_fileColumnWidth, rest});
    Panel3->setSizes({rest, Panel8->width()});

    SetCommandsState(false);

    IdLogDebug1->setActive(true);

    ProgressBar1->setParent(StatusBar1);
    ProgressBar1->setGeometry(1, 2, 199, 17);
    ProgressBar1->raise();
    ProgressBar1->show();
}

void TForm1::FormClose()
{
    // The whole layout goes to the file in one rewrite.
    IniFile::Batch ini(IniFile::settings());

    if (isMaximized()) {
        ini.writeBool(kForm, QStringLiteral("MAX"), true);
    } else {
        ini.writeBool(kForm, QStringLiteral("MAX"), false);
        const QRect outer = frameGeometry();
        ini.writeInteger(kForm, QStringLiteral("TOP"), outer.top());
        ini.writeInteger(kForm, QStringLiteral("LEFT"), outer.left());
        ini.writeInteger(kForm, QStringLiteral("HEIGHT"), outer.height());
        ini.writeInteger(kForm, QStringLiteral("WIDTH"), outer.width());
    }

    for (int i = 0; i < kColumnCount; ++i)
        ini.writeInteger(kForm, QStringLiteral("c%1").arg(i),
                        i == 0 ? ListView1->nameColumnWidth() : ListView1->columnWidth(i));

    ini.writeInteger(kForm, QStringLiteral("pa1"), ListBox1->height());
    ini.writeInteger(kForm, QStringLiteral("pa4"), Panel4->width());
    ini.writeInteger(kForm, QStringLiteral("pa5"), Panel5->width());
    ini.writeInteger(kForm, QStringLiteral("pa6"), Panel6->width());
    ini.writeInteger(kForm, QStringLiteral("pa8"), Panel8->width());
    ini.writeInteger(kForm, QStringLiteral("pa9"), Panel9->height());
    ini.writeInteger(kForm, QStringLiteral("pa10"), Panel10->height());
    ini.writeInteger(kForm, QStringLiteral("pa11"), Panel11->height());
    ini.commit();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_closePending) {
        event->accept();
        return;
    }
    bool saved = false;
    runHandler(this, [&] {
        FormClose();
        saved = true;
    });
    if (!saved) {
        // The layout could not be saved: the window stays open and the next close tries again.
        event->ignore();
        return;
    }
    event->accept();
    m_closePending = true;
    // A synchronisation stops as its "Abbrechen" stops it; the program ends once its
    // connections have ended and its dialog has closed. The commands are off for it, not for an
    // operation of the session's own: there is nothing to abort on the session meanwhile.
    bool syncing = false;
    for (SyncDialog *dialog : findChildren<SyncDialog *>()) {
        syncing = syncing || dialog->isBusy();
        dialog->close();
    }
    if ((RemoteOperationRunning() && !syncing) || m_operationFrames > 0)
        AbortForClose();
    finishIfIdle();
}

void TForm1::finishIfIdle()
{
    if (m_closePending && !m_finished && m_commandDepth == 0 && m_staleEnables == 0 && m_operationFrames == 0) {
        m_finished = true;
        emit finished();
    }
}

TForm1::RemoteOperation::RemoteOperation(TForm1 *form, Commands commands)
    : m_form(form)
    , m_commands(commands)
{
    if (m_commands == CommandsOff)
        m_form->EnableCommands(false);
    else
        ++m_form->m_operationFrames;
}

TForm1::RemoteOperation::~RemoteOperation()
{
    if (m_commands == CommandsOff) {
        m_form->EnableCommands(true);
        return;
    }
    m_form->ListBox1->flush();
    --m_form->m_operationFrames;
    m_form->finishIfIdle();
}

void TForm1::Button10Click()
{
    close();
}

void TForm1::beenden1Click()
{
    close();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel6 && event->type() == QEvent::Resize) {
        // Where the font has pushed the second field column to the right, the two fields give
        // up some of their width rather than run past the strip's edge.
        const int room = Panel6->width() - Edit2->x() - 4;
        const int width = qBound(kNarrowestField, room, kFieldWidth);
        Edit2->resize(width, Edit2->height());
        Edit3->resize(width, Edit3->height());
    }
    if ((watched == Panel6 || watched == Panel9) && event->type() == QEvent::Resize)
        placeCancelButton();
    if (event->type() == QEvent::KeyPress) {
        // Enter on a focused button presses it. The key stops here, so it never reaches the
        // default button ("Verbinden" after a disconnect), which Enter in a field still presses.
        auto *button = qobject_cast<QPushButton *>(watched);
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (button && enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // A held key does not repeat the command.
            if (!key->isAutoRepeat())
                button->click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::placeCancelButton()
{
    // "abbrechen" stands at its place in the login strip where the strip shows it whole. In a
    // narrower strip it would be out of sight, and a click where it is said to be would hit the
    // command column: it then stands at the right end of the strip under the remote list, and
    // the remote folder's label there ends before it.
    const bool inLoginStrip = Panel6->width() >= m_cancelPlace.x() + Button11->width();
    QWidget *strip = inLoginStrip ? Panel6 : Panel9;
    if (Button11->parentWidget() != strip) {
        const bool focused = Button11->hasFocus();
        Button11->setParent(strip);
        Button11->show();
        // It keeps its place in the tab order, after the password field.
        setTabOrder(Edit3, Button11);
        setTabOrder(Button11, ListView1);
        if (focused)
            Button11->setFocus();
    }
    if (inLoginStrip) {
        Button11->move(m_cancelPlace);
        Label6->resize(kRemoteDirLabelWidth, Label6->height());
        return;
    }
    const QPoint place(Panel9->width() - Button11->width() - kCancelMargin,
                       qMax(0, (Panel9->height() - Button11->height()) / 2));
    Button11->move(place);
    Label6->resize(qMax(0, place.x() - kCancelMargin - Label6->x()), Label6->height());
}

// ---------------------------------------------------------------------------------------------
// Outer geometry

void TForm1::applyOuterGeometry()
{
    const QMargins frame = m_frameMargins;
    m_placedWithMargins = frame;
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    setMinimumSize(kMinOuterWidth - frameWidth, kMinOuterHeight - frameHeight);
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    resize(m_outerGeometry.width() - frameWidth, m_outerGeometry.height() - frameHeight);
    move(m_outerGeometry.topLeft());
}

bool TForm1::event(QEvent *event)
{
    const bool result = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        if (isVisible())
            followFrame();
        break;
    default:
        break;
    }
    return result;
}

// The window system tells the frame's size only once the window is on screen, and a maximized
// window may have another frame than a normal one. The stored geometry and the minimum size are
// outer sizes, so they are applied again when the frame becomes known: the stored geometry during
// the first moments in the normal state, the minimum size whenever the frame changes.
void TForm1::followFrame()
{
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    if (frame != m_frameMargins) {
        m_frameMargins = frame;
        setMinimumSize(kMinOuterWidth - frame.left() - frame.right(), kMinOuterHeight - frame.top() - frame.bottom());
    }
    const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    if (!m_placePending || !normal)
        return;
    if (!m_placeTimerStarted) {
        // Some window managers change the frame after the events that report the change, so
        // the frame is looked at again a few times before the placement counts as done.
        m_placeTimerStarted = true;
        for (int ms : {100, 300, 600})
            QTimer::singleShot(ms, this, [this] {
                if (isVisible())
                    followFrame();
            });
        QTimer::singleShot(1000, this, [this] { m_placePending = false; });
    }
    if (frame != m_placedWithMargins)
        applyOuterGeometry();
}

// ---------------------------------------------------------------------------------------------
// Remote commands

void TForm1::setCommandControlsEnabled(bool enable)
{
    // The column's first control ("beenden") and its last ("Verbinden") are never touched.
    const qsizetype n = m_commandColumn.size();
    for (qsizetype p = 1; p <= n - 2; ++p)
        m_commandColumn[p]->setEnabled(enable);
    Button1->setEnabled(enable);
    Button2->setEnabled(enable);
    m_commandsEnabled = enable;
}

void TForm1::EnableCommands(bool enable)
{
    if (!enable) {
        ++m_commandDepth;
        setCommandControlsEnabled(false);
        return;
    }
    if (m_staleEnables > 0) {
        // Closes an operation that began before the last outright set: that set stands.
        --m_staleEnables;
        finishIfIdle();
        return;
    }
    if (m_commandDepth > 0)
        --m_commandDepth;
    if (m_commandDepth == 0) {
        setCommandControlsEnabled(true);
        // The log ends with the operation's last line when the operation has ended.
        ListBox1->flush();
    }
    finishIfIdle();
}

void TForm1::SetCommandsState(bool enable)
{
    m_staleEnables += m_commandDepth;
    m_commandDepth = 0;
    setCommandControlsEnabled(enable);
    ListBox1->flush();
    finishIfIdle();
}

bool TForm1::RemoteOperationRunning() const
{
    return m_commandDepth > 0 || m_staleEnables > 0;
}

void TForm1::SyncBusyChanged(bool busy)
{
    m_syncsBusy += busy ? 1 : -1;
    EnableCommands(!busy);
}

void TForm1::SyncFinished()
{
    RefreshFileList();
    runHandler(this, [this] {
        if (!Connected() || RemoteOperationRunning() || JobRunning() || ClosePending())
            return;
        UnlessClosed([this] {
            const RemoteOperation operation(this);
            RunJob([this] { Session->showServerState(); });
        });
    });
}

QString TForm1::SyncRefusal(const QObject *asking) const
{
    for (const SyncDialog *dialog : findChildren<SyncDialog *>()) {
        if (dialog != asking && dialog->isBusy())
            return QStringLiteral("Es läuft bereits ein Abgleich.");
    }
    // Every operation holds the commands off once; the busy dialogs' among them are the syncs'.
    if (m_commandDepth + m_staleEnables > m_syncsBusy || Connecting())
        return QStringLiteral("Das Fenster arbeitet gerade auf dem Server; bitte warten, bis es fertig ist.");
    return QString();
}

// ---------------------------------------------------------------------------------------------
// Menus and the remote list

int TForm1::SelectedEntry() const
{
    return ListView1->selectedEntry();
}

void TForm1::PopupMenu1Popup()
{
    const bool selected = SelectedEntry() >= 0;
    alleslschen1->setEnabled(selected);
    alleskopieren1->setEnabled(selected);
}

void TForm1::ListView1Change()
{
    const bool selected = SelectedEntry() >= 0;
    synkronisierenmitWEB1->setEnabled(selected);
    ssnkronisierenmitLW1->setEnabled(selected);
}

// ---------------------------------------------------------------------------------------------
// Status line

void TForm1::AddLogLine(const QString &text)
{
    ListBox1->addLine(text);
}

void TForm1::setStatusText(const QString &text)
{
    m_statusPanel1->setText(text);
}

QString TForm1::statusText() const
{
    return m_statusPanel1->text();
}

void TForm1::SetCaption(QAbstractButton *button, const QString &caption)
{
    button->setText(caption);
    button->setAccessibleName(withoutMnemonic(caption));
}
