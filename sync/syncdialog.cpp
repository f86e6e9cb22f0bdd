/*
 * Shows the difference between a local and a remote tree as a table of tickable rows and carries
 * out the rows the user leaves ticked. compare() starts a thread that walks both sides;
 * compareDone() takes over its trees, history, leftovers and open connections, and makePlanRows()
 * turns them into the model's rows, which the view shows through a sorting proxy. Each tick leads
 * back to showCounts(), which rewrites the summary and decides whether the start button is on.
 * start() hands copies of the ticked rows and the connections to a SyncRun, whose signals feed the
 * progress display until runDone() shows the result. m_busy, m_compared, m_compare and m_run
 * together say which of these steps is allowed, and closing while work runs is put off until that
 * work reports its end.
 */
#include "sync/syncdialog.h"

#include "platform/error.h"
#include "platform/files/fileattributes.h"
#include "platform/files/localpane.h"
#include "platform/remote/remoteclient.h"
#include "platform/settings/inifile.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

namespace {

const QString kSection = QStringLiteral("ABGLEICH");
const QString kConnections = QStringLiteral("VERBINDUNGEN");
constexpr int kDefaultConnections = 4;

// A fixed locale, so that figures match the German texts whatever the system is set to: 1234567
// comes out as 1.234.567.
QLocale german()
{
    return QLocale(QLocale::German, QLocale::Germany);
}

QString bytesText(qint64 bytes)
{
    return german().toString(bytes) + QStringLiteral(" Bytes");
}

QString durationText(qint64 ms)
{
    // Rounds to the nearest second: 61500 ms gives 62 and so "1:02". Minutes are not carried into
    // hours; a full hour reads "60:00".
    const qint64 seconds = (ms + 500) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Ties a caption to its control for the keyboard and for screen readers. The accessible name is
// the caption without a trailing colon, so "Richtung:" is announced as "Richtung".
QLabel *labelFor(QWidget *control, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setBuddy(control);
    control->setAccessibleName(text.endsWith(QLatin1Char(':')) ? text.chopped(1) : text);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------------------------

// The files and directories a row removes with its directory, one per line, the files first.
QString PlanModel::contentsText(const PlanRow &row)
{
    QStringList lines;
    for (const auto &file : row.contentFiles)
        lines.append(file.first);
    for (const auto &dir : row.contentDirs)
        lines.append(dir.first + QLatin1Char('/'));
    // Keeps the tooltip to a size a screen can hold: 45 entries give 40 lines and "… und 5
    // weitere". Files come first, so it is the directories that drop out first.
    constexpr qsizetype most = 40;
    if (lines.size() > most) {
        const qsizetype more = lines.size() - most;
        lines.resize(most);
        lines.append(QStringLiteral("… und %1 weitere").arg(more));
    }
    return lines.join(QLatin1Char('\n'));
}

PlanModel::PlanModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void PlanModel::setRows(const QList<PlanRow> &rows)
{
    // The reset makes the view and the proxy forget their indexes into the old rows. Ticks the
    // user set go with those rows; the new ones bring their own. A reset emits no dataChanged, so
    // the caller has to refresh the summary itself.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

// Returns copies in the order of the plan, not in the order the view is sorted by. That matters
// for the run: the plan puts directories before their contents, and a click on a column header
// must not change this.
QList<PlanRow> PlanModel::checkedRows() const
{
    QList<PlanRow> rows;
    for (const PlanRow &row : m_rows) {
        if (row.checked)
            rows.append(row);
    }
    return rows;
}

int PlanModel::rowCount(const QModelIndex &parent) const
{
    // Rows exist only below the invalid root index. A table model has to answer 0 for a valid
    // parent, or its cells would seem to have children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PlanModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PlanModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const PlanRow &row = m_rows.at(index.row());
    if (role == Qt::CheckStateRole && index.column() == ActionColumn)
        return row.checked ? Qt::Checked : Qt::Unchecked;
    // A conflict in a colour of its own, before the deletions' red: it waits for the user.
    if (role == Qt::ForegroundRole && row.conflict)
        return QColor(200, 100, 0);
    // Reached only by rows without a conflict, so a deletion that is also a conflict keeps the
    // conflict's colour.
    if (role == Qt::ForegroundRole && row.isDeletion())
        return QColor(Qt::darkRed);
    if (role == Qt::ForegroundRole && row.informs())
        return QColor(Qt::darkGray);
    // What a directory to remove holds, on request: the rows that go with it.
    if (role == Qt::ToolTipRole && (!row.contentFiles.isEmpty() || !row.contentDirs.isEmpty()))
        return contentsText(row);
    if (role == Qt::TextAlignmentRole && index.column() == SizeColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // SortRole goes on into the switch with DisplayRole: for the other columns the shown text is
    // also the sort key, and only the size differs.
    if (role != Qt::DisplayRole && role != SortRole)
        return QVariant();
    switch (index.column()) {
    case ActionColumn:
        return actionText(row.action);
    case PathColumn:
        return row.isDir ? row.path + QLatin1Char('/') : row.path;
    case SizeColumn:
        // Sorting needs the number itself: as text, "1.000" would come before "999".
        if (role == SortRole)
            return row.size;
        // A directory to be made has no size worth showing, so its cell stays empty. One to be
        // deleted shows the sum of the files that go with it.
        return row.isDir && !row.isDeletion() ? QString() : german().toString(row.size);
    case ReasonColumn:
        // A row that takes a directory's contents with it says how many, for instance "(darin 3
        // Dateien, 1 Ordner)" after the reason; the tooltip names them.
        if (row.contentFiles.isEmpty() && row.contentDirs.isEmpty())
            return row.reason;
        return QStringLiteral("%1 (darin %2 Dateien, %3 Ordner)")
            .arg(row.reason)
            .arg(row.contentFiles.size())
            .arg(row.contentDirs.size());
    }
    return QVariant();
}

bool PlanModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Rows that only inform refuse the tick here as well as in flags(), so a caller that sets data
    // without asking for the flags cannot tick them either. checkedRows() relies on this to hand
    // the run nothing but rows it can carry out.
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != ActionColumn
        || m_rows.at(index.row()).informs())
        return false;
    m_rows[index.row()].checked = value.toInt() == Qt::Checked;
    // Besides repainting the cell, this signal is what brings the dialog's summary and start
    // button up to date, through showCounts().
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags PlanModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // What a walk skipped or could not read is only shown: it never runs.
    if (index.column() == ActionColumn && index.isValid() && !m_rows.at(index.row()).informs())
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant PlanModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case ActionColumn:
        return QStringLiteral("Aktion");
    case PathColumn:
        return QStringLiteral("Pfad");
    case SizeColumn:
        return QStringLiteral("Größe");
    case ReasonColumn:
        return QStringLiteral("Grund");
    }
    return QVariant();
}

// ---------------------------------------------------------------------------------------------

SyncDialog::SyncDialog(const SyncSetup &setup, QWidget *parent)
    : QDialog(parent)
    , m_setup(setup)
{
    setWindowTitle(QStringLiteral("Abgleich"));
    setAccessibleName(QStringLiteral("Abgleich"));
    // Not modal, so the rest of the program stays usable while a comparison or a run goes on.
    setModal(false);
    resize(720, 480);

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    directionBox = new QComboBox(this);
    directionBox->addItem(QStringLiteral("Lokal nach Server"), int(SyncDirection::Publish));
    directionBox->addItem(QStringLiteral("Server nach lokal"), int(SyncDirection::Fetch));
    directionBox->addItem(QStringLiteral("Beide Richtungen"), int(SyncDirection::Both));
    // Set before the box's signal is connected below, so choosing the initial direction does not
    // start a comparison.
    directionBox->setCurrentIndex(directionBox->findData(int(setup.direction)));
    top->addWidget(labelFor(directionBox, QStringLiteral("Richtung:"), this));
    top->addWidget(directionBox);
    m_directionLabel = new QLabel(this);
    top->addWidget(m_directionLabel, 1);
    layout->addLayout(top);

    auto *options = new QHBoxLayout;
    deleteBox = new QCheckBox(this);
    // Fills in the texts of both the direction label and the delete box, so both must exist by
    // now.
    showDirection();
    options->addWidget(deleteBox);
    options->addStretch();
    connectionsBox = new QSpinBox(this);
    connectionsBox->setRange(1, 8);
    // The settings file can hold any number; it is brought into the range of the box, so 0 becomes
    // 1 and 20 becomes 8.
    connectionsBox->setValue(std::clamp(IniFile::settings().readInteger(kSection, kConnections, kDefaultConnections), 1, 8));
    options->addWidget(labelFor(connectionsBox, QStringLiteral("Verbindungen:"), this));
    options->addWidget(connectionsBox);
    layout->addLayout(options);

    planModel = new PlanModel(this);
    // Only the proxy is sorted. The rows in planModel keep the plan's order, which checkedRows()
    // passes on to the run.
    sortModel = new QSortFilterProxyModel(this);
    sortModel->setSourceModel(planModel);
    sortModel->setSortRole(PlanModel::SortRole);
    sortModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    planView = new QTableView(this);
    planView->setModel(sortModel);
    planView->setSortingEnabled(true);
    planView->sortByColumn(PlanModel::PathColumn, Qt::AscendingOrder);
    planView->setSelectionBehavior(QAbstractItemView::SelectRows);
    planView->verticalHeader()->hide();
    planView->horizontalHeader()->setStretchLastSection(true);
    planView->setColumnWidth(PlanModel::ActionColumn, 190);
    planView->setColumnWidth(PlanModel::PathColumn, 260);
    planView->setAccessibleName(QStringLiteral("Plan"));
    layout->addWidget(planView, 1);

    summaryLabel = new QLabel(this);
    summaryLabel->setWordWrap(true);
    summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setSummary(QStringLiteral("Vergleiche …"));
    layout->addWidget(summaryLabel);

    progressBar = new QProgressBar(this);
    // The bar counts in thousandths of the whole, because it takes int values and byte totals can
    // exceed those.
    progressBar->setRange(0, 1000);
    progressBar->setValue(0);
    progressBar->setAccessibleName(QStringLiteral("Fortschritt"));
    layout->addWidget(progressBar);
    progressLabel = new QLabel(this);
    progressLabel->setAccessibleName(QStringLiteral("Fortschritt"));
    layout->addWidget(progressLabel);

    connectionList = new QListWidget(this);
    connectionList->setAccessibleName(QStringLiteral("Was die Verbindungen tun"));
    connectionList->setMaximumHeight(connectionList->fontMetrics().height() * 5);
    connectionList->hide();
    layout->addWidget(connectionList);
    errorList = new QListWidget(this);
    errorList->setAccessibleName(QStringLiteral("Fehler"));
    errorList->hide();
    layout->addWidget(errorList);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    startButton = new QPushButton(QStringLiteral("Starten"), this);
    startButton->setAccessibleName(QStringLiteral("Starten"));
    // Off until showCounts() finds at least one ticked row in a finished comparison.
    startButton->setEnabled(false);
    cancelButton = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancelButton->setAccessibleName(QStringLiteral("Abbrechen"));
    buttons->addWidget(startButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(startButton, &QPushButton::clicked, this, &SyncDialog::start);
    connect(cancelButton, &QPushButton::clicked, this, &SyncDialog::cancelClicked);
    // The trees of the last comparison are still held, so the plan is worked out again without
    // another walk. Before the first comparison, or while one runs, there is nothing to work from
    // and compareDone() will read the box itself.
    connect(deleteBox, &QCheckBox::toggled, this, [this] {
        if (m_compared)
            makePlanRows();
    });
    connect(directionBox, &QComboBox::currentIndexChanged, this, [this] {
        m_setup.direction = SyncDirection(directionBox->currentData().toInt());
        showDirection();
        // The walks ask the server's times by the direction: compared anew.
        planModel->setRows({});
        if (!m_busy && !m_run)
            compare();
    });
    connect(planModel, &QAbstractItemModel::dataChanged, this, &SyncDialog::showCounts);
}

SyncDialog::~SyncDialog()
{
    // The threads hold nothing of the dialog's but are waited for: nothing runs on after it.
    if (m_compare) {
        // m_compare is set from compare() until compareDone(). Here the thread may still be
        // running, or have ended with its finished signal not yet delivered; the wait covers both,
        // since a QThread must not be destroyed while it runs.
        m_compare->cancel();
        m_compare->wait();
        // A comparison that got to its end before the cancel still brings the record up to date.
        recordComparison(m_setup, m_compare->takeResult());
    }
    dropConnections();
}

void SyncDialog::dropConnections()
{
    // All connections are told to quit before the first one is destroyed by the clear below. After
    // start() the list is empty, because the run has taken them.
    for (const std::unique_ptr<WorkerClient> &connection : m_connections)
        connection->quit();
    m_connections.clear();
}

void SyncDialog::showDirection()
{
    const QString local = QDir::toNativeSeparators(m_setup.localRoot);
    const QString remote = remoteNameToText(m_setup.remoteRoot);
    switch (m_setup.direction) {
    case SyncDirection::Publish:
        m_directionLabel->setText(QStringLiteral("Lokal nach Server: %1 → %2").arg(local, remote));
        deleteBox->setText(QStringLiteral("Auf dem Server löschen, was lokal fehlt"));
        break;
    case SyncDirection::Fetch:
        // The placeholders are swapped, not the arguments. Passing both to one arg() call replaces
        // them in a single pass, so a "%1" that happens to be part of a path is left alone.
        m_directionLabel->setText(QStringLiteral("Server nach lokal: %2 → %1").arg(local, remote));
        deleteBox->setText(QStringLiteral("Lokal löschen, was auf dem Server fehlt"));
        break;
    case SyncDirection::Both:
        m_directionLabel->setText(QStringLiteral("Beide Richtungen: %1 ↔ %2").arg(local, remote));
        deleteBox->setText(QStringLiteral("Löschungen auf die andere Seite übertragen"));
        break;
    }
    m_directionLabel->setAccessibleName(m_directionLabel->text());
    deleteBox->setAccessibleName(deleteBox->text());
}

void SyncDialog::setBusy(bool busy)
{
    // busyChanged is emitted only on a real change, so receivers see busy and idle alternate.
    if (busy == m_busy)
        return;
    m_busy = busy;
    // Once a run exists the direction stays locked, even after the run has ended and the dialog is
    // idle again.
    directionBox->setEnabled(!busy && !m_run);
    emit busyChanged(busy);
}

// An empty text means that work may start; otherwise it is the reason shown to the user. With no
// check set, nothing is refused.
QString SyncDialog::refusal() const
{
    return m_workCheck ? m_workCheck() : QString();
}

void SyncDialog::compare()
{
    if (m_busy)
        return;
    BlockList blocked;
    try {
        blocked = BlockList::load();
    } catch (const AppError &e) {
        setSummary(e.text());
        return;
    }
    // From here the former plan no longer counts: start() and the delete box do nothing until
    // compareDone() sets this again.
    m_compared = false;
    startButton->setEnabled(false);
    if (const QString why = refusal(); !why.isEmpty()) {
        setSummary(why);
        // compared() is also emitted after a refusal and after a failed comparison, so a receiver
        // cannot take it as a sign that a plan exists.
        emit compared();
        return;
    }
    setSummary(QStringLiteral("Vergleiche …"));
    setBusy(true);
    // The connections of an earlier comparison are given up first; the new one delivers its own
    // set through compareDone().
    dropConnections();
    m_compare = new CompareThread(m_setup, blocked, connectionsBox->value(), this);
    // Queued, so that the slots run on the dialog's thread, where widgets may be touched.
    connect(m_compare, &CompareThread::logLine, this, &SyncDialog::logLine, Qt::QueuedConnection);
    connect(m_compare, &QThread::finished, this, &SyncDialog::compareDone, Qt::QueuedConnection);
    m_compare->start();
}

void SyncDialog::compareDone()
{
    CompareThread *thread = m_compare;
    // finished is emitted by the thread shortly before it really ends. Waiting makes sure that it
    // is over before its result is taken and the object is deleted.
    thread->wait();
    Comparison result = thread->takeResult();
    // The record learns what the comparison found here, on the dialog's thread, before the plan
    // is shown: closed without a run, the dialog leaves it so too.
    recordComparison(m_setup, result);
    const QString error = result.error;
    // The parts are moved out of the result only now, because recordComparison() above needs it
    // whole.
    m_local = std::move(result.local);
    m_remote = std::move(result.remote);
    m_history = std::move(result.history);
    m_setup.machineListing = result.machineListing;
    m_localLeftovers = std::move(result.localLeftovers);
    m_remoteLeftovers = std::move(result.remoteLeftovers);
    // The connections stay open for the run that may follow. Their log lines now go through the
    // dialog, as the thread that made them is about to go.
    m_connections = std::move(result.connections);
    for (const std::unique_ptr<WorkerClient> &connection : m_connections)
        connection->setLogLine([this](const QString &line) { emit logLine(line); });
    thread->deleteLater();
    // Cleared before setBusy() and close(): stopWork() takes a set m_compare for running work, and
    // closeEvent() would then refuse to close.
    m_compare = nullptr;
    setBusy(false);
    // A comparison cancelled by the user ends here, before its partial result could be shown as a
    // plan or as an error.
    if (m_closeWhenIdle) {
        close();
        return;
    }
    if (!error.isEmpty()) {
        dropConnections();
        setSummary(QStringLiteral("Vergleich fehlgeschlagen: ") + error);
        emit compared();
        return;
    }
    m_compared = true;
    makePlanRows();
    emit compared();
}

void SyncDialog::makePlanRows()
{
    // Reads the kept trees without using them up, so it can be repeated for each change of the
    // delete box. The rows are built anew, which resets the ticks to what the plan proposes.
    planModel->setRows(planRows(m_setup.direction, m_local, m_remote, deleteBox->isChecked(), m_history,
                                m_localLeftovers, m_remoteLeftovers));
    showCounts();
}

void SyncDialog::setSummary(const QString &text)
{
    summaryLabel->setText(text);
    // A screen reader reads a label's accessible name in place of its text: the name carries
    // the text itself.
    summaryLabel->setAccessibleName(QStringLiteral("Zusammenfassung: ") + text);
}

void SyncDialog::showCounts()
{
    // Once there is a run, the summary belongs to it; a late count must not overwrite its text or
    // turn the start button on again.
    if (m_run)
        return;
    const QList<PlanRow> rows = planModel->checkedRows();
    const QString notice = m_history.notice.isEmpty() ? QString() : QLatin1Char('\n') + m_history.notice;
    // Asks for all rows, not the ticked ones: a plan whose rows are all unticked, or that holds
    // only skipped entries, does not mean that both sides are equal.
    if (planModel->rows().isEmpty()) {
        setSummary(QStringLiteral("Nichts zu tun: beide Seiten sind gleich.") + notice);
        startButton->setEnabled(false);
        return;
    }
    int transfers = 0, directories = 0, deletions = 0, skipped = 0, conflicts = 0, leftovers = 0, unreadable = 0;
    qint64 bytes = 0;
    // Counted over the whole plan, since skipped and unreadable rows are never ticked and
    // conflicts are to be reported whether ticked or not.
    for (const PlanRow &row : planModel->rows()) {
        skipped += row.action == PlanRow::Skip ? 1 : 0;
        unreadable += row.action == PlanRow::Unreadable ? 1 : 0;
        conflicts += row.conflict ? 1 : 0;
    }
    // Each ticked row counts once, in the first group that fits. A directory giving way to a file
    // is a transfer, although it also removes something. What reaches the last branch makes a
    // directory. Two uploads of 300 and 200 bytes, one new directory and one deletion read "2
    // Dateien hochladen (500 Bytes), 1 Ordner anlegen, 1 löschen."
    for (const PlanRow &row : rows) {
        if (row.movesData()) {
            ++transfers;
            bytes += row.size;
        } else if (row.isDeletion()) {
            ++deletions;
        } else if (row.removesLeftover()) {
            ++leftovers;
        } else {
            ++directories;
        }
    }
    const QString verb = m_setup.direction == SyncDirection::Publish ? QStringLiteral("hochladen")
        : m_setup.direction == SyncDirection::Fetch                  ? QStringLiteral("herunterladen")
                                                                     : QStringLiteral("übertragen");
    QString text = QStringLiteral("%1 Dateien %2 (%3), %4 Ordner anlegen, %5 löschen.")
                       .arg(transfers)
                       .arg(verb)
                       .arg(bytesText(bytes))
                       .arg(directories)
                       .arg(deletions);
    if (leftovers > 0)
        text += QStringLiteral(" Reste abgebrochener Abgleiche entfernen: %1.").arg(leftovers);
    if (skipped > 0)
        text += QStringLiteral(" Übersprungen: %1 (Verknüpfungen und Einträge unbekannter Art bleiben auf beiden "
                               "Seiten, wie sie sind).")
                    .arg(skipped);
    if (unreadable > 0)
        text += QStringLiteral(" Nicht lesbar: %1 (was darin liegt, ist unbekannt; dort wird auf keiner Seite etwas "
                               "geändert).")
                    .arg(unreadable);
    if (conflicts > 0)
        text += QStringLiteral(" Konflikte: %1 (seit dem letzten Abgleich auf der Zielseite geändert; nur was Sie "
                               "ankreuzen, wird überschrieben).")
                    .arg(conflicts);
    setSummary(text + notice);
    // With every tick removed there is nothing to start, though the plan stays on view.
    startButton->setEnabled(!rows.isEmpty());
}

void SyncDialog::start()
{
    // Allows one run per dialog: m_run is not cleared when the run ends, so a second start needs a
    // new dialog.
    if (m_busy || m_run || !m_compared)
        return;
    const QList<PlanRow> rows = planModel->checkedRows();
    if (rows.isEmpty())
        return;
    // Asked again although compare() already did, because the answer can have changed while the
    // user was looking at the plan.
    if (const QString why = refusal(); !why.isEmpty()) {
        setSummary(why);
        return;
    }
    try {
        IniFile::settings().writeInteger(kSection, kConnections, connectionsBox->value());
    } catch (const AppError &) {
        // The setting is a convenience: a settings file that refuses it does not stop the run.
    }
    // These controls stay off after the run too: the plan shown describes the state before it and
    // is not offered a second time.
    startButton->setEnabled(false);
    deleteBox->setEnabled(false);
    directionBox->setEnabled(false);
    connectionsBox->setEnabled(false);
    planView->setEnabled(false);
    errorList->clear();
    errorList->hide();
    connectionList->clear();
    connectionList->show();
    setBusy(true);
    // Ownership of the open connections passes to the run. The exchange leaves an empty list
    // behind, so dropConnections() in the destructor finds nothing to close twice.
    m_run = new SyncRun(m_setup, rows, connectionsBox->value(), std::exchange(m_connections, {}), this);
    connect(m_run, &SyncRun::logLine, this, &SyncDialog::logLine);
    connect(m_run, &SyncRun::connectionText, this, &SyncDialog::setConnectionText);
    connect(m_run, &SyncRun::progressChanged, this, &SyncDialog::showProgress);
    connect(m_run, &SyncRun::finished, this, &SyncDialog::runDone);
    setSummary(QStringLiteral("Abgleich läuft …"));
    m_run->start();
}

void SyncDialog::setConnectionText(int connection, const QString &text)
{
    // Connections are numbered from 1, and they may report in any order: if number 3 speaks first,
    // two empty lines are added before its own.
    while (connectionList->count() < connection)
        connectionList->addItem(QString());
    connectionList->item(connection - 1)->setText(QStringLiteral("Verbindung %1: %2").arg(connection).arg(text));
}

void SyncDialog::showProgress()
{
    if (!m_run)
        return;
    const qint64 total = m_run->bytesTotal();
    const qint64 done = m_run->bytesDone();
    const qint64 ms = m_run->elapsedMs();
    // The average over the whole run, not the current rate. It is 0 before any time has passed,
    // which also keeps the estimate below from dividing by zero.
    const double speed = ms > 0 ? double(done) * 1000.0 / double(ms) : 0.0;
    // Multiplied before dividing, since integer division would otherwise give 0 until the end: 300
    // of 1200 bytes give 250. A run without bytes to move, such as one of deletions only, shows an
    // empty bar while it runs and a full one afterwards.
    progressBar->setValue(total > 0 ? int(done * 1000 / total) : (m_run->isRunning() ? 0 : 1000));
    QString text = QStringLiteral("%1 von %2 Dateien, %3 von %4, %5/s")
                       .arg(m_run->filesDone())
                       .arg(m_run->filesTotal())
                       .arg(german().formattedDataSize(done), german().formattedDataSize(total),
                            german().formattedDataSize(qint64(speed)));
    // The remaining bytes at the average speed: 2500000 of 10000000 bytes done in 5000 ms are
    // 500000 bytes a second, which leaves 15000 ms, shown as "0:15".
    if (speed > 0 && m_run->isRunning())
        text += QStringLiteral(", noch %1").arg(durationText(qint64(double(total - done) * 1000.0 / speed)));
    progressLabel->setText(text);
}

void SyncDialog::runDone()
{
    // Draws the closing figures, whatever the last progress signal happened to show.
    showProgress();
    const QStringList &failures = m_run->failures();
    QString text = QStringLiteral("%1: %2 von %3 Dateien (%4) in %5 übertragen, %6 fehlgeschlagen.")
                       .arg(m_run->wasCancelled() ? QStringLiteral("Abgebrochen") : QStringLiteral("Fertig"))
                       .arg(m_run->filesDone())
                       .arg(m_run->filesTotal())
                       .arg(bytesText(m_run->bytesDone()), durationText(m_run->elapsedMs()))
                       .arg(failures.size());
    for (const QString &note : m_run->notes())
        text += QLatin1Char('\n') + note;
    setSummary(text);
    if (!failures.isEmpty()) {
        errorList->addItems(failures);
        errorList->show();
    }
    cancelButton->setText(QStringLiteral("Schließen"));
    cancelButton->setAccessibleName(QStringLiteral("Schließen"));
    setBusy(false);
    emit finished();
    // Set when the user tried to close the window during the run. By now the run has ended, so the
    // close is no longer turned away.
    if (m_closeWhenIdle)
        close();
}

void SyncDialog::cancelClicked()
{
    reject();
}

// Asks running work to stop and returns at once; true means that something was still running. The
// end itself arrives later in runDone() or compareDone(). A cancelled run leaves the dialog open
// so that its result can be read, unless closeEvent() asked for closing; a cancelled comparison
// closes it.
bool SyncDialog::stopWork()
{
    if (m_run && m_run->isRunning()) {
        m_run->cancel();
        setSummary(QStringLiteral("Wird abgebrochen …"));
        return true;
    }
    if (m_compare) {
        m_closeWhenIdle = true; // a plan cut short is no plan
        m_compare->cancel();
        return true;
    }
    return false;
}

void SyncDialog::reject()
{
    // "Abbrechen" and Esc stop what runs; once nothing runs, they close the dialog.
    if (!stopWork())
        QDialog::reject();
}

void SyncDialog::closeEvent(QCloseEvent *event)
{
    // Work that runs is stopped first; the dialog closes once its connections have ended.
    if (stopWork()) {
        // stopWork() sets this only for a comparison; here it is needed for a run as well, so that
        // runDone() closes the window the user wanted gone.
        m_closeWhenIdle = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
