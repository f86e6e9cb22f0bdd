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

// "TLSv1.3, TLS_AES_256_GCM_SHA384": the protocol and cipher of an encrypted connection.
QString tlsDescription(const QSslSocket &socket);
