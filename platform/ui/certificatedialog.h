#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

class QWidget;

// The user's trust in server certificates that the system's authorities do not vouch for
// (self-signed, expired, issued for another name). "Immer vertrauen" keeps the certificate's
// SHA-256 fingerprint in Quarn.ini, section ZERTIFIKATE, keyed by host and port ("host:port",
// the host in lower case as typed); Quarn.ini never holds the certificate itself.

// "AB:CD:..." : the SHA-256 digest of the certificate, as the dialog shows and Quarn.ini keeps it.
QString certificateFingerprint(const QSslCertificate &certificate);

// The key under which the fingerprint for a server is kept.
QString certificateTrustKey(const QString &host, quint16 port);

// The text of the question: host, fingerprint, subject, issuer, validity and the reasons; for a
// certificate that differs from the stored one a warning that the connection may be
// intercepted comes first.
QString certificateQuestionText(const QString &host, quint16 port, const QSslCertificate &certificate,
                                const QList<QSslError> &errors, bool changed);

// Decides whether the connection to host:port goes on with a certificate that failed Qt's
// checks. A certificate whose fingerprint is stored for that server is accepted without a
// question; otherwise the user is asked (through the program's dialog seam) with "Einmal
// vertrauen", "Immer vertrauen" and "Abbrechen". "Immer vertrauen" stores the fingerprint,
// replacing one stored before. Throws the settings file's error when that write is refused.
bool confirmServerCertificate(QWidget *parent, const QString &host, quint16 port, const QSslCertificate &certificate,
                              const QList<QSslError> &errors);
