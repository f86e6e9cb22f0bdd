#pragma once

#include <QSslConfiguration>
#include <QString>

class QSslSocket;

// The TLS side of explicit FTP over TLS (RFC 4217), as the FTP client uses it.

// The control connection's configuration: TLS 1.2 or newer, the system's certificate
// authorities, and the session kept so that data connections can resume it (many servers,
// vsftpd by default, accept a data connection only then).
QSslConfiguration controlTlsConfiguration();

// Starts TLS in client mode on a data connection that is already connected, resuming the
// control connection's session and expecting the same server name; its read buffer is kept
// small (see ftptls.cpp). The handshake runs while the caller waits on the socket.
void startDataTls(QSslSocket &data, const QSslSocket &control, const QString &peerName);

// The connection of a TLS data socket, held open past the socket's own close. Whatever the
// server sends on its own (with TLS 1.3 its session tickets, at any moment after the handshake)
// must not be left unread at our close nor arrive after it: either turns the close into a
// reset, and a reset can cost the server the end of an upload it has not read yet. So the
// socket closes with its close notify while the connection stays open; our direction then ends
// (FIN), and what still comes is read and dropped until the server closes its side.
class HeldConnection
{
public:
    // Holds the socket's connection (a second descriptor of it); nothing when it has none.
    explicit HeldConnection(const QSslSocket &socket);
    ~HeldConnection(); // lets go of the connection, however far it got
    HeldConnection(const HeldConnection &) = delete;
    HeldConnection &operator=(const HeldConnection &) = delete;

    bool isHeld() const { return m_descriptor >= 0; }
    // Ends our direction after all that was written.
    void endWriting();
    // Reads and drops what has come; true once the server has closed its side (or reset the
    // connection).
    bool drained();
    // Waits at most ms for the connection to have news, or for `other` (a descriptor) to become
    // readable; true when `other` is.
    bool wait(int ms, qintptr other);

private:
    int m_descriptor = -1;
};

// "TLSv1.3, TLS_AES_256_GCM_SHA384": the protocol and cipher of an encrypted connection.
QString tlsDescription(const QSslSocket &socket);
