// Fuzzes the readers of the passive-mode replies: the 227 reply to PASV and the 229 reply to
// EPSV. Whatever the line, each gives a port the data connection can go to, or refuses the
// line with the text the user sees; nothing else.

#include "platform/error.h"
#include "platform/ftp/ftpreply.h"
#include "platform/ftp/hostaddress.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

template <typename Parse>
void parse(Parse parser, const QByteArray &line)
{
    try {
        const quint16 port = parser(line);
        check(port != 0);
    } catch (const AppError &e) {
        check(e.text().startsWith(QStringLiteral("Ungültige Antwort des Servers: ")));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));
    parse(passivePort, line);
    parse(extendedPassivePort, line);
    return 0;
}
