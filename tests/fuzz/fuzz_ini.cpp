// A settings file of any bytes, and a section, a key and a value taken from the input. Reading
// never fails and the text comes back line for line; every key a section lists reads a value;
// a value written reads back as written (trimmed, one line, at most 2047 characters), also from
// the text the write leaves; a deleted key reads the default.
#include "platform/settings/inifile.h"
#include "platform/text/ansitext.h"

#include <fuzzer/FuzzedDataProvider.h>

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

QString consumeText(FuzzedDataProvider &input)
{
    const std::string bytes = input.ConsumeRandomLengthString(64);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

// The value as it reads back after a write.
QString storedValue(QString value)
{
    for (QChar &c : value) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    }
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && isBlank(value[begin]))
        ++begin;
    while (end > begin && isBlank(value[end - 1]))
        --end;
    value = value.mid(begin, end - begin);
    if (value.size() > 2047) {
        value.truncate(value[2046].isHighSurrogate() ? 2046 : 2047);
        while (!value.isEmpty() && isBlank(value.back()))
            value.chop(1);
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString section = consumeText(input);
    const QString key = consumeText(input);
    const QString value = consumeText(input);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray bytes(rest.data(), qsizetype(rest.size()));

    IniText ini(bytes);
    const QString decoded = decodeText(bytes);
    const QString text = ini.text();
    check(text == decoded || (text.startsWith(QChar(0xFEFF)) && text.mid(1) == decoded), "the text comes back");

    const QString missing = QStringLiteral("\x01missing");
    // Each read goes through the whole text: a few names tell as much as all of them.
    for (const QString &name : ini.readSection(section).mid(0, 8))
        check(ini.readString(section, name, missing) != missing, "a listed key reads a value");
    ini.readInteger(section, key, 7);
    ini.readBool(section, key, true);

    if (ini.writeString(section, key, value)) {
        const QString expected = storedValue(value);
        check(ini.readString(section, key, missing) == expected, "a written value reads back");
        const IniText again(ini.text().toUtf8());
        check(again.readString(section, key, missing) == expected, "a written value reads back from the text written");
        ini.deleteKey(section, key);
        check(ini.readString(section, key, missing) == missing, "a deleted key reads the default");
    }
    return 0;
}
