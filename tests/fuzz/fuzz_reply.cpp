// Fuzzes the reply reader of the control connection: whatever a server sends, the reader keeps
// to its bounds, yields only well-formed replies, and gives the same replies and the same end
// however the bytes are cut into pieces.
//
// Input: one byte that chooses the bounds (the first bit: small ones, which short inputs can
// reach, or the real ones) and the size of the pieces (the other bits), then the bytes the
// server sends.

#include "platform/ftp/ftpreply.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Outcome
{
    QList<FtpReply> replies;
    bool broken = false;
    QString error;
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Every reply the reader gives is one a server may send, within the bounds.
void checkReply(const FtpReply &reply, qsizetype maxLine, qsizetype maxReply)
{
    check(!reply.lines.isEmpty());
    const QByteArray &first = reply.firstLine();
    check(first.size() >= 3 && isDigit(first[0]) && isDigit(first[1]) && isDigit(first[2]));
    check(reply.code == first.left(3).toInt());
    check(reply.code >= 0 && reply.code <= 999);
    const bool multiLine = first.size() > 3 && first[3] == '-';
    check(multiLine || reply.lines.size() == 1);
    if (multiLine)
        check(reply.lines.size() >= 2 && reply.lastLine().startsWith(first.left(3) + ' '));
    qsizetype total = 0;
    for (const QByteArray &line : reply.lines) {
        check(!line.contains('\n'));
        check(line.size() <= maxLine);
        total += line.size();
    }
    check(total <= maxReply || !multiLine);
    (void)reply.text();
}

Outcome run(const QByteArray &bytes, qsizetype step, qsizetype maxLine, qsizetype maxReply)
{
    FtpReplyReader reader(maxLine, maxReply);
    Outcome outcome;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        reader.append(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));
        (void)reader.hasLine();
        for (;;) {
            FtpReply reply;
            const FtpReplyReader::Result result = reader.next(reply);
            if (result == FtpReplyReader::Result::Incomplete)
                break;
            if (result == FtpReplyReader::Result::Broken) {
                outcome.broken = true;
                outcome.error = reader.error();
                check(!outcome.error.isEmpty());
                // It stays broken.
                check(reader.next(reply) == FtpReplyReader::Result::Broken);
                return outcome;
            }
            checkReply(reply, maxLine, maxReply);
            outcome.replies.append(reply);
        }
    }
    // What waits is never more than a line may hold.
    check(reader.pending().size() <= maxLine && !reader.hasLine());
    reader.clear();
    check(reader.isEmpty() && !reader.hasLine());
    return outcome;
}

bool sameReplies(const QList<FtpReply> &a, const QList<FtpReply> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].code != b[i].code || a[i].lines != b[i].lines)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t choice = data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const bool small = choice & 1;
    const qsizetype maxLine = small ? 40 : FtpReplyReader::defaultMaxLine;
    const qsizetype maxReply = small ? 120 : FtpReplyReader::defaultMaxReply;
    const qsizetype step = 1 + (choice >> 1);

    const Outcome whole = run(bytes, std::max<qsizetype>(1, bytes.size()), maxLine, maxReply);
    const Outcome pieces = run(bytes, step, maxLine, maxReply);
    check(sameReplies(whole.replies, pieces.replies));
    check(whole.broken == pieces.broken && whole.error == pieces.error);
    return 0;
}
