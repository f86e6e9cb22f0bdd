#include "platform/ftp/ftptls.h"

#include <QSslCipher>
#include <QSslSocket>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QSslConfiguration controlTlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    return configuration;
}

namespace {
// What the data connection's socket may hold: encrypted bytes before they go to OpenSSL, and
// decrypted ones before they are read. QSslSocket copies the encrypted bytes it holds into a
// scratch buffer of their size at each pass; with a large limit that buffer is large enough for
// the allocator to hand it back to the system at every pass and fault in fresh pages at the
// next, which costs more than the few extra reads of a small limit.
constexpr qint64 dataReadBuffer = 64 * 1024;
}

void startDataTls(QSslSocket &data, const QSslSocket &control, const QString &peerName)
{
    data.setReadBufferSize(dataReadBuffer);
    QSslConfiguration configuration = control.sslConfiguration();
    // The session the control connection holds now: with TLS 1.3 the server sends its tickets
    // after the handshake, so they are taken at each data connection, not once.
    configuration.setSessionTicket(control.sslConfiguration().sessionTicket());
    data.setSslConfiguration(configuration);
    data.setPeerVerifyName(peerName);
    data.startClientEncryption();
}

HeldConnection::HeldConnection(const QSslSocket &socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor >= 0)
        m_descriptor = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
}

HeldConnection::~HeldConnection()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void HeldConnection::endWriting()
{
    if (m_descriptor >= 0)
        ::shutdown(m_descriptor, SHUT_WR);
}

bool HeldConnection::drained()
{
    if (m_descriptor < 0)
        return true;
    char scratch[4096];
    for (;;) {
        const ssize_t n = ::recv(m_descriptor, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

bool HeldConnection::wait(int ms, qintptr other)
{
    pollfd watched[2] = {{m_descriptor, POLLIN, 0}, {int(other), POLLIN, 0}};
    const int count = other >= 0 ? 2 : 1;
    if (m_descriptor < 0 || ::poll(watched, nfds_t(count), ms) <= 0)
        return false;
    return count == 2 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

QString tlsDescription(const QSslSocket &socket)
{
    const QSslCipher cipher = socket.sessionCipher();
    return cipher.protocolString() + QStringLiteral(", ") + cipher.name();
}
