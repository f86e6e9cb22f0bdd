/*
 * Turns one remote entry into a display row, taking the further columns from the entry's line, and
 * decodes raw listing lines to text.
 */
#include "app/remotelisting.h"

#include "platform/remote/listingline.h"
#include "platform/remote/remoteclient.h"

#include <QByteArrayView>

RemoteListEntry ListRow(const RemoteEntry &entry)
{
    RemoteListEntry row;
    row.rawName = ListedBytes(entry);
    row.caption = ListCaption(entry);
    row.columns = listLineColumns(EntryLine(entry));
    return row;
}

QString ListingLineText(const QByteArray &line)
{
    return remoteNameToText(line);
}
