#pragma once

#include <QByteArray>
#include <QCollator>
#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>

// Reading the server's long directory listing: a line is cut into fields at runs of blanks
// (character 32 only; tabs are ordinary characters).
//
// Field n is what is left of the line after n runs of blanks have been skipped, cut at its next
// blank; for n = 8 it is the whole rest of the line, blanks inside the name included. A line
// with fewer fields yields its last field, an empty rest stays empty. A line that begins with a
// blank has an empty field 0.
QString ListField(const QString &line, int n);
// The same on the bytes the server sent, so that a name can be sent back byte for byte.
QByteArray ListField(const QByteArray &line, int n);

// The caption of a remote entry: "[" + name + "]" for a directory, the plain name for a file.
struct RemoteCaption
{
    bool isDir = false;
    QString name;
};
// A caption is a directory's when it begins with "["; its name is then the caption without its
// first and its last character, whatever that last character is.
RemoteCaption SplitDirMarker(const QString &caption);

// A name that may be used as one path component: not empty, neither "." nor "..", and holding
// neither "/" nor "\". Only such names are used to build local paths or to walk trees.
bool IsPlainName(const QString &name);

// A listing line as text: UTF-8 when it is valid UTF-8, Latin-1 otherwise (remoteNameToText),
// taken faster when it is plain ASCII.
QString ListingLineText(const QByteArray &line);

// One line of a listing as the remote list shows it: the caption and the six further columns
// ("Size", "Datum", "User", "root", "x", "Rechte"), and the name's bytes as the server sent
// them. A Unix line is cut into fields (ListField): field 8 is the name, a first character "d"
// makes it a directory. A line of Windows servers ("03-07-24  02:05PM  <DIR>  my docs", also
// with 4-digit years and 24-hour times) gives as name everything after its "<DIR>" or size
// column, "<DIR>" making it a directory; "Size" shows the size and "Datum" date and time.
struct RemoteListEntry
{
    QString caption;
    QStringList columns;
    QByteArray rawName;
};
RemoteListEntry ParseListLine(const QByteArray &line);

// An entry of the remote list made from a listing line. Only the caption is made at once (the
// list sorts by it); the other columns are cut from the line when they are shown. The caption
// can be edited in place. Entries are ordered by caption as CompareCaptions orders them; a
// batch sorted beforehand carries its order as ranks, so that the list's own sort costs next
// to nothing.
class RemoteListItem : public QTreeWidgetItem
{
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 1;

    explicit RemoteListItem(const QByteArray &line);

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;
    bool operator<(const QTreeWidgetItem &other) const override;

    // The name's bytes as the server sent them, as long as the caption has not been edited;
    // a null array once it has.
    QByteArray rawName() const;

    // Makes items for listing lines, ordered by caption, with their ranks set.
    static QList<QTreeWidgetItem *> sortedItems(const QList<QByteArray> &lines);

private:
    QByteArray m_line;
    QString m_caption;
    int m_rank = -1; // position in its sorted batch; -1 once the caption was edited
    bool m_edited = false;
};

// Compares two captions as the remote list orders them: directories ("[" ...) before files in
// every locale, each group in the user's collation (case-sensitive), or in the given one.
int CompareCaptions(const QString &a, const QString &b);
int CompareCaptions(const QString &a, const QString &b, const QCollator &collator);
