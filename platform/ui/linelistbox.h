#pragma once

#include <QListView>
#include <QStringList>

class QStringListModel;

// A list box of text lines, held as one list of strings rather than an object per line, so that
// filling and emptying it with a hundred thousand lines stays cheap.
class LineListBox : public QListView
{
    Q_OBJECT
public:
    explicit LineListBox(QWidget *parent = nullptr);

    int count() const;
    QString line(int row) const;
    QStringList lines() const;
    void setLines(QStringList lines);
    void clear();

private:
    QStringListModel *m_model;
};
