#include "session/entrylines.h"

#include <QDateTime>
#include <QList>
#include <QLocale>

namespace {

constexpr qint64 halfYear = 365 * 24 * 3600 / 2;
// Time zones lie between 12 hours west and 14 hours east of UTC, at whole quarter hours.
constexpr qint64 westmost = -12 * 3600;
constexpr qint64 eastmost = 14 * 3600;
constexpr qint64 quarterHour = 15 * 60;
// The zone's offset is taken for times within this distance of the entry it was learnt from.
constexpr qint64 zoneReach = 3600;
// Entries of every listing checked in full before only new ids and newer times are looked at.
constexpr int checkedPerListing = 64;

const char *const monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr quint32 typeMask = 0170000;
constexpr quint32 regularFile = 0100000;

// The ten characters of "ls -l" for a mode: the type, then read, write and execute for owner,
// group and others, with the set-id and sticky bits as "s", "S", "t", "T".
QByteArray modeText(quint32 mode)
{
    QByteArray text(10, '-');
    switch (mode & typeMask) {
    case 0040000: text[0] = 'd'; break;
    case 0120000: text[0] = 'l'; break;
    case regularFile: text[0] = '-'; break;
    case 0020000: text[0] = 'c'; break;
    case 0060000: text[0] = 'b'; break;
    case 0010000: text[0] = 'p'; break;
    case 0140000: text[0] = 's'; break;
    default: text[0] = '?'; break;
    }
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (1u << (8 - i)))
            text[1 + i] = letters[i];
    const auto special = [&](int at, quint32 bit, char set) {
        if (mode & bit)
            text[at] = text[at] == 'x' ? set : char(set - 'a' + 'A');
    };
    special(3, 04000, 's');
    special(6, 02000, 's');
    special(9, 01000, 't');
    return text;
}

// "Mmm dd hh:mm" or "Mmm dd  yyyy", the day padded with a blank as strftime's "%e".
QByteArray dateText(int month, int day, int hour, int minute, bool recent, int year)
{
    QByteArray text = QByteArray(monthNames[month - 1]) + ' ' + QByteArray::number(day).rightJustified(2, ' ') + ' ';
    if (recent)
        return text + QByteArray::number(hour).rightJustified(2, '0') + ':'
             + QByteArray::number(minute).rightJustified(2, '0');
    return text + ' ' + QByteArray::number(year);
}

// The line as OpenSSH's server writes it, without the blank and the name at its end.
QByteArray serverHead(quint32 mode, const QByteArray &links, const QByteArray &owner, const QByteArray &group,
                      quint64 size, const QByteArray &date)
{
    return modeText(mode) + "  " + links.rightJustified(3, ' ') + ' ' + owner.leftJustified(8, ' ') + ' '
         + group.leftJustified(8, ' ') + ' ' + QByteArray::number(size).rightJustified(8, ' ') + ' ' + date;
}

bool complete(const RemoteEntry &entry)
{
    return entry.mode >= 0 && !entry.owner.isEmpty() && !entry.group.isEmpty() && entry.size >= 0 && entry.exactTime();
}

quint32 modeOf(const RemoteEntry &entry)
{
    return quint32(entry.mode);
}

qint64 mtimeOf(const RemoteEntry &entry)
{
    return entry.modified.toSecsSinceEpoch();
}

int number(const QByteArray &digits)
{
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok && !digits.startsWith('+') && !digits.startsWith('-') ? value : -1;
}

} // namespace

QByteArray EntryLine(const RemoteEntry &entry)
{
    if (!entry.line.isEmpty() || !entry.namesEntry())
        return entry.line;
    return clientLine(entry);
}

QByteArray clientLine(const RemoteEntry &entry)
{
    const QByteArray mode = entry.mode >= 0 ? modeText(modeOf(entry)) : QByteArray(10, '-');
    const QByteArray user = !entry.owner.isEmpty() ? entry.owner : QByteArrayLiteral("0");
    const QByteArray group = !entry.group.isEmpty() ? entry.group : QByteArrayLiteral("0");
    const QByteArray size = entry.size >= 0 ? QByteArray::number(entry.size) : QByteArrayLiteral("0");
    QByteArray date = QByteArrayLiteral("Jan  1  1970");
    if (entry.modified.isValid()) {
        const QDateTime time = entry.modified.toLocalTime();
        // As ls: the time of day for the last half year, the year for anything older.
        const bool recent = qAbs(time.secsTo(QDateTime::currentDateTime())) < 182 * 24 * 3600;
        const QLocale c = QLocale::c();
        date = c.toString(time, QStringLiteral("MMM ")).toLatin1()
            + QByteArray::number(time.date().day()).rightJustified(2, ' ') + ' '
            + (recent ? c.toString(time, QStringLiteral("HH:mm")).toLatin1()
                      : QByteArray::number(time.date().year()).rightJustified(5, ' '));
    }
    return mode + "    1 " + user.leftJustified(8, ' ') + ' ' + group.leftJustified(8, ' ') + ' '
        + size.rightJustified(8, ' ') + ' ' + date + ' ' + entry.name;
}

void EntryLineForm::clear()
{
    *this = EntryLineForm();
}

void EntryLineForm::learn(const RemoteListing &listing)
{
    beginListing();
    for (const RemoteEntry &entry : listing)
        learn(entry);
    endListing();
}

void EntryLineForm::beginListing()
{
    m_checked = 0;
    m_newest = RemoteEntry();
}

void EntryLineForm::endListing()
{
    if (!m_broken && m_newest.exactTime() && (!m_zoneKnown || mtimeOf(m_newest) > m_zoneLearntAt))
        check(m_newest);
    m_newest = RemoteEntry();
}

bool EntryLineForm::known() const
{
    return !m_broken && (m_client || m_server);
}

void EntryLineForm::learn(const RemoteEntry &entry)
{
    if (m_broken || !entry.namesEntry())
        return;
    if (entry.line.isEmpty()) {
        m_client = true;
        m_broken = m_server;
        return;
    }
    if (m_client) {
        m_broken = true;
        return;
    }
    if (!complete(entry))
        return;
    if (m_checked < checkedPerListing || !m_owners.contains(entry.owner) || !m_groups.contains(entry.group)) {
        ++m_checked;
        check(entry);
    } else if (!m_newest.exactTime() || mtimeOf(entry) > mtimeOf(m_newest)) {
        m_newest = entry;
    }
}

void EntryLineForm::check(const RemoteEntry &entry)
{
    const QByteArray &name = entry.name;
    const QByteArray &longName = entry.line;
    const quint32 permissions = modeOf(entry);
    const qint64 mtime = mtimeOf(entry);
    // "mode links owner group size month day time-or-year name": everything before the name is
    // made again from the attributes and the fields, and must come out the same.
    m_broken = true;
    if (!longName.endsWith(' ' + name))
        return;
    const QByteArray head = longName.first(longName.size() - name.size() - 1);
    QList<QByteArray> fields = head.split(' ');
    fields.removeAll(QByteArray());
    if (fields.size() != 8)
        return;
    int month = 0;
    while (month < 12 && fields[5] != monthNames[month])
        ++month;
    ++month;
    const int day = number(fields[6]);
    const QByteArray &clock = fields[7];
    const bool recent = clock.size() == 5 && clock[2] == ':';
    const int hour = recent ? number(clock.first(2)) : 0;
    const int minute = recent ? number(clock.sliced(3)) : 0;
    const int year = recent ? 0 : number(clock);
    if (month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || year < 0)
        return;
    const QByteArray date = dateText(month, day, hour, minute, recent, year);
    if (head != serverHead(permissions, fields[1], fields[2], fields[3], quint64(entry.size), date))
        return;

    // The date must be one the entry's time has in some time zone.
    const QDate earliest = QDateTime::fromSecsSinceEpoch(mtime + westmost, Qt::UTC).date();
    const QDate latest = QDateTime::fromSecsSinceEpoch(mtime + eastmost, Qt::UTC).date();
    if (recent) {
        // The minute shown is the time plus the zone's offset, cut to the minute: the offset is
        // the quarter hour in the minute after the difference.
        bool found = false;
        for (int y = earliest.year(); y <= latest.year() && !found; ++y) {
            const QDate shownDay(y, month, day);
            if (!shownDay.isValid())
                continue;
            const qint64 shown = QDateTime(shownDay, QTime(hour, minute), Qt::UTC).toSecsSinceEpoch();
            const qint64 difference = shown - mtime;
            const qint64 offset = difference >= 0 ? (difference + quarterHour - 1) / quarterHour * quarterHour
                                                  : -(-difference / quarterHour * quarterHour);
            if (offset < difference + 60 && offset >= westmost && offset <= eastmost) {
                found = true;
                if (!m_zoneKnown || mtime > m_zoneLearntAt) {
                    m_zoneKnown = true;
                    m_zoneOffset = offset;
                    m_zoneLearntAt = mtime;
                }
            }
        }
        if (!found)
            return;
    } else {
        const QDate shownDay(year, month, day);
        if (!shownDay.isValid() || shownDay < earliest || shownDay > latest)
            return;
    }

    const QByteArray owner = m_owners.value(entry.owner, fields[2]);
    const QByteArray group = m_groups.value(entry.group, fields[3]);
    if (owner != fields[2] || group != fields[3])
        return;
    m_owners.insert(entry.owner, owner);
    m_groups.insert(entry.group, group);
    m_server = true;
    m_broken = false;
}

QByteArray EntryLineForm::lineOf(const RemoteEntry &entry, qint64 now) const
{
    if (m_broken || entry.mode < 0 || (modeOf(entry) & typeMask) != regularFile)
        return QByteArray();
    if (!m_server)
        return m_client ? clientLine(entry) : QByteArray();
    if (!complete(entry) || !m_zoneKnown || qAbs(mtimeOf(entry) - m_zoneLearntAt) > zoneReach)
        return QByteArray();
    const auto owner = m_owners.constFind(entry.owner);
    const auto group = m_groups.constFind(entry.group);
    if (owner == m_owners.cend() || group == m_groups.cend())
        return QByteArray();
    const QDateTime shown = QDateTime::fromSecsSinceEpoch(mtimeOf(entry) + m_zoneOffset, Qt::UTC);
    const bool recent = mtimeOf(entry) > now - halfYear;
    const QByteArray date = dateText(shown.date().month(), shown.date().day(), shown.time().hour(),
                                     shown.time().minute(), recent, shown.date().year());
    return serverHead(modeOf(entry), "1", *owner, *group, quint64(entry.size), date) + ' ' + entry.name;
}
