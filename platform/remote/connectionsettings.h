#pragma once

#include "platform/remote/encryption.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QString>

// How the connections of one session reach the server: taken once, when the session's own
// connect has succeeded, and used by every further connection of that session (the
// synchronisation's workers) instead of the window's fields of the moment, which may already
// show another profile.
struct ConnectionSettings
{
    enum class Protocol { Ftp, Sftp };
    Protocol protocol = Protocol::Ftp;
    QString host;
    quint16 port = 21;
    QString user;
    QString password;
    bool passive = false;
    Encryption encryptionAsked = Encryption::Plain; // what the profile asked for
    bool encrypted = false;                               // the session got TLS
    QSslCertificate certificate; // the server's certificate the session accepted; null without TLS
    // Commands whose replies decide nothing sent next go out together ([VERBINDUNG] PIPELINING,
    // and not after the server has broken it for the session).
    bool pipelining = true;
    // How long the session waits for a server that has gone silent (ms): every further
    // connection of the session waits as long.
    int replyTimeoutMs = 30000;
    // SFTP: the key file and its passphrase as given at the session's connect, whether the
    // ssh-agent was offered, and the host key the session accepted (the blob as the server sent
    // it), the only one a further connection takes.
    QString keyFile;
    QString keyPassphrase;
    bool useAgent = false;
    QByteArray hostKey;
};
