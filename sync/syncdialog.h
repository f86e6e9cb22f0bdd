#pragma once

#include "sync/syncrun.h"
#include "sync/synctree.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTableView;

// The plan as a table: action, path, size, reason; a check box per row (in the action column);
// conflicts and deletions each in a colour of their own. Sorts by each column's own value (sizes as numbers).
class PlanModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ActionColumn, PathColumn, SizeColumn, ReasonColumn, ColumnCount };
    static constexpr int SortRole = Qt::UserRole;

    explicit PlanModel(QObject *parent = nullptr);
    void setRows(const QList<PlanRow> &rows);
    const QList<PlanRow> &rows() const { return m_rows; }
    QList<PlanRow> checkedRows() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    static QString contentsText(const PlanRow &row);
    QList<PlanRow> m_rows;
};

// The dialog "Abgleich": compares the local directory with the remote one, shows the plan, and
// runs it over several connections of its own while the main window stays usable. Its remote
// work never touches the window's session: it only reads its settings.
class SyncDialog : public QDialog
{
    Q_OBJECT
public:
    SyncDialog(const SyncSetup &setup, QWidget *parent = nullptr);
    ~SyncDialog() override;

    // Walks both trees and shows the plan.
    void compare();
    // Asked before comparing and before "Starten": empty when the dialog may work on the server
    // now, otherwise why not, which the dialog shows instead.
    void setWorkCheck(std::function<QString()> check) { m_workCheck = std::move(check); }

    QComboBox *directionBox = nullptr;     // "Richtung": publish, fetch, "Beide Richtungen"
    QCheckBox *deleteBox = nullptr;        // delete on the target what the source lacks; both ways:
                                           // tick the deletions made on the other side
    QSpinBox *connectionsBox = nullptr;    // "Verbindungen"
    QTableView *planView = nullptr;
    PlanModel *planModel = nullptr;
    QSortFilterProxyModel *sortModel = nullptr;
    QLabel *summaryLabel = nullptr;        // counts and total, or the result
    QProgressBar *progressBar = nullptr;
    QLabel *progressLabel = nullptr;       // files, bytes, speed, time left
    QListWidget *connectionList = nullptr; // what each connection does
    QListWidget *errorList = nullptr;      // the files that failed, with the server's words
    QPushButton *startButton = nullptr;    // "Starten"
    QPushButton *cancelButton = nullptr;   // "Abbrechen"

    bool isBusy() const { return m_busy; }

signals:
    // The dialog works on the server (true) or has stopped (false); always in pairs.
    void busyChanged(bool busy);
    // A line for the protocol log, marked with its connection's number.
    void logLine(const QString &line);
    void compared();
    void finished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void setBusy(bool busy);
    // Why the dialog may not work on the server now (setWorkCheck); empty when it may.
    QString refusal() const;
    // The roots in the direction's order and the deletion option's words.
    void showDirection();
    void compareDone();
    void makePlanRows();
    void showCounts();
    // The summary's text, for the eye and for a screen reader alike.
    void setSummary(const QString &text);
    void start();
    void cancelClicked();
    // Stops the comparison or the run; false when neither runs.
    bool stopWork();
    void showProgress();
    void runDone();
    void setConnectionText(int connection, const QString &text);
    // Says goodbye on the connections the comparison left logged in.
    void dropConnections();

    SyncSetup m_setup;
    QPointer<CompareThread> m_compare;
    QPointer<SyncRun> m_run;
    Tree m_local;
    Tree m_remote;
    SyncHistory m_history;
    Leftovers m_localLeftovers;
    Leftovers m_remoteLeftovers;
    SyncConnections m_connections; // the comparison's, logged in, for the run
    bool m_compared = false;
    bool m_busy = false;
    bool m_closeWhenIdle = false;
    QLabel *m_directionLabel = nullptr;
    std::function<QString()> m_workCheck;
};
