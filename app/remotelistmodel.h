#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QCollator>
#include <QList>
#include <QString>

#include "platform/remote/remoteentry.h"

// The remote list as a model: one row per entry of the server's listing (its lines that name no
// entry included), in seven columns ("Name", "Size", "Datum", "User", "root", "x", "Rechte"). The
// name's column shows the caption, "[" + name + "]" for a directory; the other columns are cut
// from the entry's line (EntryLine) when they are shown. Rows are ordered by the sort column's text as CompareCaptions orders it (by caption at
// first, which puts the directories first); equal texts keep the listing's order. The caption
// can be edited in place; the row then moves to where its new caption sorts.
//
// A new listing replaces the rows in one reset: the view lays out only what it shows, however
// long the listing.
class RemoteListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int ColumnCount = 7;

    explicit RemoteListModel(QObject *parent = nullptr);

    // The rows of a listing, sorted.
    void setListing(const RemoteListing &listing);
    void clear();
    // The rows as a value, with their edited captions and the sort order: what the list shows,
    // handed to the session's thread at the start of a job so that a row number means there
    // what it means in the list.
    struct Rows;
    Rows rows() const;
    void setRows(const Rows &rows);

    // The caption of a row as shown now.
    QString caption(int row) const;
    // The listed name's bytes (ListedBytes), as long as the caption has not been edited; a null
    // array once it has.
    QByteArray rawName(int row) const;
    // The entry of a row, and the line the list shows for it (EntryLine).
    const RemoteEntry &entry(int row) const;
    QByteArray line(int row) const;

    // A row as the commands read it: whether its caption is a directory's, the bare name, whether
    // that name is plain (IsPlainName), and the bytes to send for it: as listed while the caption
    // shows the listed name, the caption's text as UTF-8 once it was edited.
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
    struct Entry
    {
        RemoteEntry entry;
        QByteArray line; // EntryLine(entry)
        QString caption;
        bool edited = false;
    };

public:
    struct Rows
    {
        QList<Entry> entries;
        int sortColumn = 0;
        Qt::SortOrder sortOrder = Qt::AscendingOrder;
    };

private:
    QString text(const Entry &entry, int column) const;
    bool before(const Entry &a, const Entry &b, const QCollator &collator) const;

    QList<Entry> m_entries;
    int m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
