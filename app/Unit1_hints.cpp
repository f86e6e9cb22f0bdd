// Hints the window adds below a server's words, where those words alone leave the user without
// the setting that helps.
#include "app/Unit1.h"

#include <QRegularExpression>

QString ConnectErrorHint(const ConnectionSettings &settings, const AppError &error)
{
    // Only a plain FTP login can be refused for want of encryption; a refused password keeps
    // the server's words alone.
    if (settings.protocol != ConnectionSettings::Protocol::Ftp || settings.encryptionAsked != Encryption::Plain)
        return QString();
    // The refusals of a login that the servers give, by their code: 530 (vsftpd, pure-ftpd),
    // 534 (RFC 4217's "policy requires"), 550 (proftpd's TLSRequired), 421 (a server that closes
    // at once); and only when their words name encryption, never for a wrong password.
    static const QRegularExpression encryption(
        QStringLiteral("\\b(TLS|SSL|encryption|encrypted|verschlüssel\\w*)\\b|\\bSSL/TLS\\b|cleartext"),
        QRegularExpression::CaseInsensitiveOption);
    const int code = error.replyCode();
    const bool loginRefused = code == 421 || code == 530 || code == 534 || code == 550;
    if (error.kind() != AppError::Kind::Refused || !loginRefused || !encryption.match(error.serverWords()).hasMatch())
        return QString();
    return QStringLiteral("Der Server verlangt Verschlüsselung: in „Host verwalten“ unter „Verschlüsselung“ "
                          "einstellbar.");
}
