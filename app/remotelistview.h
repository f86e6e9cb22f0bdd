#pragma once

#include <QString>
#include <QTreeView>

class RemoteListModel;

// The remote list: a view over the session's entries that lays out only the rows it shows.
class RemoteListView : public QTreeView
{
    Q_OBJECT
public:
    explicit RemoteListView(RemoteListModel *model, QWidget *parent = nullptr);

    // The entries as the list shows them, for those that read it.
    int entryCount() const;
    QString caption(int row) const;
    // The row of the entry with this caption, -1 when none has it.
    int findEntry(const QString &caption) const;
    // Makes the row the current and only selected one (-1: none).
    void selectEntry(int row);
    // The selected row, -1 when none is.
    int selectedEntry() const;

    int sizeHintForColumn(int column) const override;

    void reset() override;

    // The name column's own width, as the settings or the user set it. Shown, the column takes
    // whatever room the other columns leave beside it too, so that names are not cut beside an
    // empty area; the other columns keep their widths.
    int nameColumnWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fillWithNameColumn();

    int m_nameWidth = -1;
    bool m_filling = false;
};
