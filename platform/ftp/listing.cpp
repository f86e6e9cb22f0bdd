#include "platform/ftp/listing.h"

#include "platform/remote/listingline.h"

namespace {

// A count of bytes: a decimal number that fits a qint64, blanks around it allowed, not below 0;
// -1 for anything else.
qint64 byteCount(QByteArrayView text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

using Kind = RemoteEntry::Kind;

Kind unixKind(QByteArrayView line)
{
    if (line.startsWith('d'))
        return Kind::Directory;
    if (line.startsWith('-'))
        return Kind::File;
    if (line.startsWith('l'))
        return Kind::Link;
    return Kind::Other;
}

// MLSD's entry types: "cdir" and "pdir" (the directory itself and its parent) name no entry,
// unknown types are Other.
Kind machineKind(const QByteArray &value)
{
    const QByteArray type = value.toLower();
    if (type == "file")
        return Kind::File;
    if (type == "dir")
        return Kind::Directory;
    if (type == "cdir" || type == "pdir")
        return Kind::NoEntry;
    if (type.startsWith("os.unix=slink") || type.startsWith("os.unix=symlink"))
        return Kind::Link;
    return Kind::Other;
}

// A LIST line of no known kind that names no entry: a blank one, or "total 12".
bool namesNoEntry(QByteArrayView line)
{
    const QByteArray fields = line.toByteArray().simplified();
    if (fields.isEmpty())
        return true;
    const qsizetype blank = fields.indexOf(' ');
    if (blank < 0 || fields.indexOf(' ', blank + 1) >= 0 || fields.first(blank) != "total")
        return false;
    bool number = false;
    fields.sliced(blank + 1).toLongLong(&number);
    return number;
}

// "YYYYMMDDHHMMSS", possibly followed by fractions of a second, as a time in UTC. Read as UTC
// from the start: a time read in the local zone first could fall into a daylight saving gap
// there and be moved by an hour.
QDateTime utcStamp(QByteArrayView text)
{
    if (text.size() < 14 || !isDecimalDigits(text.first(14)))
        return QDateTime();
    const QString digits = QString::fromLatin1(text.first(14));
    const QDate date = QDate::fromString(digits.first(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(digits.sliced(8), QStringLiteral("HHmmss"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

ListedName listedName(QByteArrayView line)
{
    if (const std::optional<WindowsLine> windows = windowsLine(line))
        return {windows->name, windows->directory ? Kind::Directory : Kind::File};
    return {listFieldView(line, 8), unixKind(line)};
}

RemoteEntry readListLine(QByteArrayView line)
{
    RemoteEntry entry;
    entry.line = line.toByteArray();
    if (const std::optional<WindowsLine> windows = windowsLine(line)) {
        entry.kind = windows->directory ? Kind::Directory : Kind::File;
        entry.name = windows->name.toByteArray();
        entry.size = windows->directory ? -1 : byteCount(windows->size);
        return entry;
    }
    entry.kind = unixKind(line);
    const QByteArrayView name = listFieldView(line, 8);
    entry.size = byteCount(listFieldView(line, 4));
    if (entry.kind == Kind::Link) {
        // The listing writes a link as "name -> target"; the name is what a command names.
        const qsizetype arrow = name.indexOf(" -> ");
        if (arrow > 0) {
            entry.name = name.first(arrow).toByteArray();
            entry.linkTarget = name.sliced(arrow + 4).toByteArray();
            return entry;
        }
    } else if (entry.kind == Kind::Other && namesNoEntry(line)) {
        entry.kind = Kind::NoEntry;
    }
    entry.name = name.toByteArray();
    return entry;
}

RemoteEntry readMachineLine(QByteArrayView line)
{
    RemoteEntry entry;
    entry.line = line.toByteArray();
    if (line.trimmed().isEmpty()) {
        entry.kind = Kind::NoEntry;
        return entry;
    }
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0) {
        // No name to be had: the line stands for it.
        entry.name = line.trimmed().toByteArray();
        return entry;
    }
    entry.name = line.sliced(blank + 1).toByteArray();
    // A fact named twice counts as its last mention.
    for (const QByteArray &fact : line.first(blank).toByteArray().split(';')) {
        const qsizetype equals = fact.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = fact.left(equals).toLower();
        const QByteArray value = fact.mid(equals + 1);
        if (key == "type") {
            entry.kind = machineKind(value);
        } else if (key == "size") {
            entry.size = byteCount(value);
        } else if (key == "modify") {
            if (const QDateTime time = utcStamp(value); time.isValid()) {
                entry.modified = time;
                entry.precision = RemoteEntry::TimePrecision::Second;
            }
        }
    }
    return entry;
}
