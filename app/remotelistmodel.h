#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>

#include "session/listedentries.h"
#include "platform/remote/remoteentry.h"

// The remote list as a model, on the window's thread: one row per entry of the server's listing
// (its lines that name no entry included), in seven columns ("Name", "Size", "Datum", "User",
// "root", "x", "Rechte"), filled from the listings the session reports. The name's column shows
// the caption, "[" + name + "]" for a directory; the other columns are cut from the entry's line
// (EntryLine) when they are shown. Rows are ordered by the sort column's text as CompareCaptions
// orders it (by caption at first, which puts the directories first); equal texts keep the
// listing's order. The caption can be edited in place; the row then moves to where its new
// caption sorts.
//
// A new listing replaces the rows in one reset: the view lays out only what it shows, however
// long the listing.
class RemoteListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int ColumnCount = ListColumnCount;

    explicit RemoteListModel(QObject *parent = nullptr);

    // The rows of a listing, sorted.
    void setListing(const RemoteListing &listing);
    void clear();
    // The entries as a value, in the list's order and with their edited captions: what the
    // list shows, handed to the session with each job, so that its walks read what is shown.
    const ListedEntries &shown() const { return m_shown; }

    // The caption of a row as shown now.
    QString caption(int row) const;
    // The listed name's bytes (ListedBytes), as long as the caption has not been edited; a null
    // array once it has.
    QByteArray rawName(int row) const;
    // The entry of a row, and the line the list shows for it (EntryLine).
    const RemoteEntry &entry(int row) const;
    QByteArray line(int row) const;

    // A row as the commands read it (ListedEntry): whether its caption is a directory's, the
    // bare name, whether that name is plain (IsPlainName), and the bytes to send for it.
    bool isDir(int row) const;
    QString name(int row) const;
    bool isPlain(int row) const;
    QByteArray bytes(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    ListedEntries m_shown;
};
