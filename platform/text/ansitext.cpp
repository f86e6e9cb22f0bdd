/*
 * Reads and writes whole 8-bit text files, choosing between UTF-8 and Windows-1252 from the bytes
 * alone. loadTextFile reads the bytes, decodeText picks the encoding by a strict UTF-8 check, and
 * TextFile carries that encoding so that the caller can hand it back when saving. writeTextFile
 * decodes its own output again before it settles for the old encoding. The two Windows-1252
 * functions share one table and must stay inverses of each other, or that comparison would turn
 * files into UTF-8 needlessly.
 */
#include "platform/text/ansitext.h"

#include "platform/error.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks a byte without a meaning there (read as Latin-1).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char16_t cp1252ToUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F && kCp1252High[byte - 0x80] != 0)
        return kCp1252High[byte - 0x80];
    return byte;
}

int unicodeToCp1252(char16_t ch)
{
    // U+0080 to U+009F need the table, as do characters above U+00FF. NUL is settled here too, so
    // it cannot match the table's 0 entries below.
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return ch;
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == ch)
            return 0x80 + i;
        // Undoes the Latin-1 fallback: U+0081 meets the 0 at index 1 and goes back to byte 0x81,
        // while U+0080 ends at -1 because byte 0x80 stands for U+20AC.
        if (kCp1252High[i] == 0 && ch == 0x80 + i)
            return ch;
    }
    return -1;
}

// Empty and pure ASCII input count as valid, so such files are taken for UTF-8. The Windows-1252
// bytes E4 72 fail: E4 announces two more bytes, and 72 is not a continuation byte.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Each continuation byte adds six bits: C3 A4 starts with 3 and gives 3 * 64 + 36 = 228,
        // U+00E4. The length is tested first, so a sequence cut off at the end is refused without
        // reading past it.
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)
            || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

TextEncoding detectEncoding(const QByteArray &bytes)
{
    return isValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Windows1252;
}

QString decodeText(const QByteArray &bytes, TextEncoding encoding)
{
    if (encoding == TextEncoding::Utf8)
        return QString::fromUtf8(bytes);
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    // char may be signed; without the cast to unsigned char, bytes from 0x80 up could arrive as
    // negative values.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = QChar(cp1252ToUnicode(static_cast<unsigned char>(bytes[i])));
    return out;
}

QString decodeText(const QByteArray &bytes, TextEncoding *detected)
{
    const TextEncoding encoding = detectEncoding(bytes);
    if (detected)
        *detected = encoding;
    return decodeText(bytes, encoding);
}

QByteArray encodeText(const QString &text, TextEncoding encoding)
{
    if (encoding == TextEncoding::Utf8)
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size());
    // Goes by UTF-16 units, so a character stored as a surrogate pair becomes two "?".
    for (const QChar ch : text) {
        const int byte = unicodeToCp1252(ch.unicode());
        out.append(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return out;
}

QStringList splitLines(QString text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            // Takes the LF of a CR LF pair along with its CR, or each such pair would add an empty
            // line. "a\r\n\nb" gives "a", "" and "b".
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

TextFile loadTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(QDir::toNativeSeparators(path)));
    const QByteArray bytes = file.readAll();
    // readAll returns only bytes, so a failed read could pass for a short or empty file without
    // this test.
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(QDir::toNativeSeparators(path)));
    TextFile result;
    result.text = decodeText(bytes, &result.encoding);
    return result;
}

bool writeTextFile(const QString &path, const QString &text, TextEncoding encoding)
{
    // Example for the check below: U+00C3 U+00A4 becomes the bytes C3 A4, which read back as the
    // single character U+00E4, so the text goes out as UTF-8 instead.
    QByteArray bytes = encodeText(text, encoding);
    // A character Windows-1252 lacks, or bytes that would be taken for UTF-8 when read again:
    // the old encoding cannot carry this text.
    if (encoding != TextEncoding::Utf8 && decodeText(bytes) != text)
        bytes = encodeText(text, TextEncoding::Utf8);
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    // commit is reached only after a complete write. Until then QSaveFile leaves the old file in
    // place, except when it had to fall back to writing directly.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

void saveTextFile(const QString &path, const QString &text, TextEncoding encoding)
{
    if (!writeTextFile(path, text, encoding))
        throw AppError(QStringLiteral("Datei %1 kann nicht erstellt werden").arg(QDir::toNativeSeparators(path)));
}
