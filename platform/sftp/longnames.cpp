#include "platform/sftp/longnames.h"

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

bool complete(const SftpAttributes &attrs)
{
    return attrs.hasPermissions && attrs.hasIds && attrs.hasSize && attrs.hasTime;
}

int number(const QByteArray &digits)
{
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok && !digits.startsWith('+') && !digits.startsWith('-') ? value : -1;
}

} // namespace

QByteArray clientLongName(const QByteArray &name, const SftpAttributes &attrs)
{
    const QByteArray mode = attrs.hasPermissions ? modeText(attrs.permissions) : QByteArray(10, '-');
    const QByteArray user = attrs.hasIds ? QByteArray::number(attrs.uid) : QByteArrayLiteral("0");
    const QByteArray group = attrs.hasIds ? QByteArray::number(attrs.gid) : QByteArrayLiteral("0");
    const QByteArray size = attrs.hasSize ? QByteArray::number(attrs.size) : QByteArrayLiteral("0");
    QByteArray date = QByteArrayLiteral("Jan  1  1970");
    if (attrs.hasTime) {
        const QDateTime time = QDateTime::fromSecsSinceEpoch(attrs.mtime).toLocalTime();
        // As ls: the time of day for the last half year, the year for anything older.
        const bool recent = qAbs(time.secsTo(QDateTime::currentDateTime())) < 182 * 24 * 3600;
        const QLocale c = QLocale::c();
        date = c.toString(time, QStringLiteral("MMM ")).toLatin1()
            + QByteArray::number(time.date().day()).rightJustified(2, ' ') + ' '
            + (recent ? c.toString(time, QStringLiteral("HH:mm")).toLatin1()
                      : QByteArray::number(time.date().year()).rightJustified(5, ' '));
    }
    return mode + "    1 " + user.leftJustified(8, ' ') + ' ' + group.leftJustified(8, ' ') + ' '
        + size.rightJustified(8, ' ') + ' ' + date + ' ' + name;
}

void LongNameForm::clear()
{
    *this = LongNameForm();
}

void LongNameForm::beginListing()
{
    m_checked = 0;
    m_newest = Entry();
}

void LongNameForm::endListing()
{
    if (!m_broken && m_newest.attrs.hasTime && (!m_zoneKnown || m_newest.attrs.mtime > m_zoneLearntAt))
        check(m_newest.name, m_newest.longName, m_newest.attrs);
    m_newest = Entry();
}

bool LongNameForm::known() const
{
    return !m_broken && (m_client || m_server);
}

void LongNameForm::learn(const QByteArray &name, const QByteArray &longName, const SftpAttributes &attrs)
{
    if (m_broken)
        return;
    if (longName.isEmpty()) {
        m_client = true;
        m_broken = m_server;
        return;
    }
    if (m_client) {
        m_broken = true;
        return;
    }
    if (!complete(attrs))
        return;
    if (m_checked < checkedPerListing || !m_owners.contains(attrs.uid) || !m_groups.contains(attrs.gid)) {
        ++m_checked;
        check(name, longName, attrs);
    } else if (!m_newest.attrs.hasTime || attrs.mtime > m_newest.attrs.mtime) {
        m_newest = Entry{name, longName, attrs};
    }
}

void LongNameForm::check(const QByteArray &name, const QByteArray &longName, const SftpAttributes &attrs)
{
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
    if (head != serverHead(attrs.permissions, fields[1], fields[2], fields[3], attrs.size, date))
        return;

    // The date must be one the entry's time has in some time zone.
    const QDate earliest = QDateTime::fromSecsSinceEpoch(attrs.mtime + westmost, Qt::UTC).date();
    const QDate latest = QDateTime::fromSecsSinceEpoch(attrs.mtime + eastmost, Qt::UTC).date();
    if (recent) {
        // The minute shown is the time plus the zone's offset, cut to the minute: the offset is
        // the quarter hour in the minute after the difference.
        bool found = false;
        for (int y = earliest.year(); y <= latest.year() && !found; ++y) {
            const QDate shownDay(y, month, day);
            if (!shownDay.isValid())
                continue;
            const qint64 shown = QDateTime(shownDay, QTime(hour, minute), Qt::UTC).toSecsSinceEpoch();
            const qint64 difference = shown - attrs.mtime;
            const qint64 offset = difference >= 0 ? (difference + quarterHour - 1) / quarterHour * quarterHour
                                                  : -(-difference / quarterHour * quarterHour);
            if (offset < difference + 60 && offset >= westmost && offset <= eastmost) {
                found = true;
                if (!m_zoneKnown || attrs.mtime > m_zoneLearntAt) {
                    m_zoneKnown = true;
                    m_zoneOffset = offset;
                    m_zoneLearntAt = attrs.mtime;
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

    const QByteArray owner = m_owners.value(attrs.uid, fields[2]);
    const QByteArray group = m_groups.value(attrs.gid, fields[3]);
    if (owner != fields[2] || group != fields[3])
        return;
    m_owners.insert(attrs.uid, owner);
    m_groups.insert(attrs.gid, group);
    m_server = true;
    m_broken = false;
}

QByteArray LongNameForm::lineOf(const QByteArray &name, const SftpAttributes &attrs, qint64 now) const
{
    if (m_broken || !attrs.hasPermissions || (attrs.permissions & typeMask) != regularFile)
        return QByteArray();
    if (!m_server)
        return m_client ? clientLongName(name, attrs) : QByteArray();
    if (!complete(attrs) || !m_zoneKnown || qAbs(attrs.mtime - m_zoneLearntAt) > zoneReach)
        return QByteArray();
    const auto owner = m_owners.constFind(attrs.uid);
    const auto group = m_groups.constFind(attrs.gid);
    if (owner == m_owners.cend() || group == m_groups.cend())
        return QByteArray();
    const QDateTime shown = QDateTime::fromSecsSinceEpoch(attrs.mtime + m_zoneOffset, Qt::UTC);
    const bool recent = attrs.mtime > now - halfYear;
    const QByteArray date = dateText(shown.date().month(), shown.date().day(), shown.time().hour(),
                                     shown.time().minute(), recent, shown.date().year());
    return serverHead(attrs.permissions, "1", *owner, *group, attrs.size, date) + ' ' + name;
}
