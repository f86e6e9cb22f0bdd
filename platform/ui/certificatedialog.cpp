/*
 * Decides whether a connection may go on with a server certificate that came with SSL errors,
 * asking the user unless the settings already hold its fingerprint. The fingerprint is looked up
 * by host and port; a match answers at once, without a dialog. Otherwise the question text is
 * built from the certificate and the errors, worded more sharply when another fingerprint was
 * stored. The user's choice then refuses, accepts this once, or accepts and stores the fingerprint
 * for later calls.
 */
#include "platform/ui/certificatedialog.h"

#include "platform/settings/inifile.h"
#include "platform/ui/dialogs.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>

namespace {

const QString trustSection = QStringLiteral("ZERTIFIKATE");

QString dateText(const QDateTime &date)
{
    if (!date.isValid())
        return QStringLiteral("unbekannt");
    return date.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString nameText(const QString &displayName)
{
    return displayName.isEmpty() ? QStringLiteral("(ohne Namen)") : displayName;
}

} // namespace

QString certificateFingerprint(const QSslCertificate &certificate)
{
    // The 32 digest bytes become 95 characters, such as "AB:12:...". This form is both shown and
    // stored.
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// Lower case makes one entry of all spellings of a host: "Example.ORG" and 990 give
// "example.org:990". With another key format, fingerprints stored earlier would no longer be
// found.
QString certificateTrustKey(const QString &host, quint16 port)
{
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

QString certificateQuestionText(const QString &host, quint16 port, const QSslCertificate &certificate,
                                const QList<QSslError> &errors, bool changed)
{
    QStringList lines;
    // An IPv6 address has colons of its own, so brackets set the port apart: "::1" and 990 show as
    // "[::1]:990". The trust key goes without them.
    const QString server = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                                           : QStringLiteral("%1:%2").arg(host).arg(port);
    if (changed) {
        lines << QStringLiteral("WARNUNG: Der Server %1 zeigt ein anderes Zertifikat als das, dem Sie "
                                "vertrauen. Jemand könnte die Verbindung abfangen und mitlesen. Verbinden "
                                "Sie nur, wenn Sie sicher wissen, dass der Server ein neues Zertifikat hat.")
                     .arg(server)
              << QString();
    } else {
        lines << QStringLiteral("Das Zertifikat des Servers %1 ist nicht vertrauenswürdig.").arg(server) << QString();
    }
    lines << QStringLiteral("Host: %1").arg(server)
          << QStringLiteral("SHA-256-Fingerabdruck: %1").arg(certificateFingerprint(certificate))
          << QStringLiteral("Ausgestellt für: %1").arg(nameText(certificate.subjectDisplayName()))
          << QStringLiteral("Ausgestellt von: %1").arg(nameText(certificate.issuerDisplayName()))
          << QStringLiteral("Gültig von %1 bis %2").arg(dateText(certificate.effectiveDate()), dateText(certificate.expiryDate()))
          << QString() << QStringLiteral("Gründe:");
    QStringList reasons;
    for (const QSslError &error : errors) {
        const QString reason = QStringLiteral("- ") + error.errorString();
        // Several errors can share one text, for instance from different certificates of the
        // chain; each text is listed once.
        if (!reasons.contains(reason))
            reasons << reason;
    }
    if (changed)
        reasons << QStringLiteral("- Der Fingerabdruck stimmt nicht mit dem gespeicherten überein.");
    return (lines + reasons).join(QLatin1Char('\n'));
}

bool confirmServerCertificate(QWidget *parent, const QString &host, quint16 port, const QSslCertificate &certificate,
                              const QList<QSslError> &errors)
{
    const QString key = certificateTrustKey(host, port);
    const QString fingerprint = certificateFingerprint(certificate);
    const QString stored = IniFile::settings().readString(trustSection, key, QString());
    // A null certificate never counts as a match. For a match the errors are not consulted, so the
    // user is not asked again.
    if (!certificate.isNull() && stored.compare(fingerprint, Qt::CaseInsensitive) == 0)
        return true;

    // Reached only without a match, so any stored text here means a different fingerprint.
    const bool changed = !stored.isEmpty();
    const QString caption = changed ? QStringLiteral("Zertifikat geändert") : QStringLiteral("Unbekanntes Zertifikat");
    const int choice = askChoice(parent, caption, certificateQuestionText(host, port, certificate, errors, changed),
                                 {QStringLiteral("Einmal vertrauen"), QStringLiteral("Immer vertrauen"),
                                  QStringLiteral("Abbrechen")},
                                 ChoiceDefault::Cancel);
    // The choice is the button's index in the list above; reordering the buttons changes what 0
    // and 1 mean. Storing replaces an older fingerprint under this key.
    if (choice == 1)
        IniFile::settings().writeString(trustSection, key, fingerprint);
    return choice == 0 || choice == 1;
}
