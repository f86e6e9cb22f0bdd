// A listing line of any bytes: the first byte chooses LIST (even) or MLSD (odd), the rest is the
// line. Every line gives an entry; the name is always a tail of the line, as the server sent it;
// the cheap and the full reading agree, and so do the remote list's caption paths.
#include "app/remotelisting.h"
#include "platform/ftp/ftpclient.h"
#include "platform/ftp/listing.h"
#include "platform/remote/listingline.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A broken promise: named on the error stream, then the fuzzer's crash.
void check(bool condition, const char *promise)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

void listLine(const QByteArray &line)
{
    const ListedName listed = listedName(line);
    // A view into the line, ending where the line ends.
    check(listed.name.isEmpty()
              || (listed.name.data() >= line.constData()
                  && listed.name.data() + listed.name.size() == line.constEnd()),
          "the name is a tail of the line");
    const RemoteEntry entry = readListLine(line);
    check(ListedBytes(entry) == listed.name
              && (entry.kind == listed.kind || (entry.kind == RemoteEntry::Kind::NoEntry && listed.kind == RemoteEntry::Kind::Other)),
          "the cheap and the full reading agree");
    check(entry.line == line, "the entry keeps its line");
    check(entry.size >= -1 && !entry.modified.isValid(), "a size is a count or none, a LIST line has no time");
    check(listLineColumns(line).size() == 6, "six columns");

    // Fields cut from the bytes and from the text agree: a blank is one byte in every encoding.
    const QString text = QString::fromLatin1(line);
    for (int n = 0; n <= 8; ++n)
        check(ListField(text, n) == QString::fromLatin1(ListField(line, n)), "fields of bytes and of text agree");

    const RemoteListEntry shown = ListRow(entry);
    check(shown.rawName == listed.name, "the remote list names the entry as the line does");
    check(shown.caption == ListCaption(entry), "both caption paths agree");
    check(shown.columns == listLineColumns(line), "the remote list shows the module's columns");
    if (entry.isDir()) {
        const RemoteCaption split = SplitDirMarker(shown.caption);
        check(split.isDir && split.name == remoteNameToText(entry.name),
              "a directory's caption splits back into its name");
    }
}

void machineLine(const QByteArray &line)
{
    const RemoteEntry read = readMachineLine(line);
    const RemoteEntry *entry = &read;
    check(entry->line == line, "the entry keeps its line");
    check(entry->kind != RemoteEntry::Kind::NoEntry || line.trimmed().isEmpty() || line.contains(' '),
          "only a blank line or one with facts names no entry");
    if (!line.contains(' ') || line.trimmed().isEmpty())
        return;
    check(line.endsWith(entry->name) && entry->name.size() < line.size(), "the MLSD name is what follows the facts");
    check(entry->size >= -1, "an MLSD size is a count or none");
    check(!entry->modified.isValid() || entry->modified.timeSpec() == Qt::UTC, "an MLSD time is in UTC");
    check(entry->exactTime() == entry->modified.isValid(), "an MLSD time is exact to the second");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray line(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0)
        listLine(line);
    else
        machineLine(line);
    return 0;
}
