#include "app/remotelisting.h"

#include "platform/remote/listingline.h"
#include "platform/remote/remoteclient.h"

#include <QByteArrayView>

namespace {

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

} // namespace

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
    return isAscii(line) ? QString::fromLatin1(line) : remoteNameToText(line);
}
