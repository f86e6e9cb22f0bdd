// What the user may type into the host field: any text. It is either refused with the user's
// error or read as a host and a port in range, and what was read, written back as
// "host:port" ("[host]:port" for IPv6), reads as the same.
#include "platform/error.h"
#include "platform/ftp/hostaddress.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString typed = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    HostAndPort read;
    try {
        read = parseHostAndPort(typed);
    } catch (const AppError &error) {
        check(!error.text().isEmpty(), "a refusal says why");
        return 0;
    }
    check(!read.host.isEmpty() && read.port != 0, "a host and a port");
    const QString host = read.host.contains(u':') ? u'[' + read.host + u']' : read.host;
    try {
        check(parseHostAndPort(host + u':' + QString::number(read.port)) == read, "what was read reads back alike");
    } catch (const AppError &) {
        check(false, "what was read reads back");
    }
    return 0;
}
