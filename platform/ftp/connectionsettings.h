#pragma once

#include "platform/ftp/ftpencryption.h"

#include <QSslCertificate>
#include <QString>

// How a session connected, captured when its connect succeeded.
struct ConnectionSettings
{
    QString host;
    quint16 port = 21;
    QString user;
    QString password;
    bool passive = false;
    FtpEncryption encryptionAsked = FtpEncryption::Plain;
    bool encrypted = false;      // TLS reached
    QSslCertificate certificate; // the one the session accepted; null without TLS
};
