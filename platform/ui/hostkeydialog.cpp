/*
 * Turns the user's answer about an unknown or changed host key into yes or no, and saves the key
 * on request. The wording is built apart from the dialog, which askChoice shows, so installed
 * DialogAnswers answer here too.
 */
#include "platform/ui/hostkeydialog.h"

#include "platform/ui/dialogs.h"

#include <QStringList>

QString hostKeyQuestionText(const HostKeyInfo &info)
{
    const QString host = HostKeys::entryName(info.host, info.port);
    QStringList lines;
    if (info.state == HostKeyInfo::Changed) {
        lines << QStringLiteral("Der Host-Schlüssel von %1 hat sich geändert. Jemand könnte die Verbindung abhören. "
                                "Verbinden Sie nur, wenn Sie sicher wissen, dass der Server einen neuen Schlüssel hat.")
                     .arg(host);
    } else {
        lines << QStringLiteral("Der Host-Schlüssel von %1 ist unbekannt.").arg(host);
    }
    lines << QString() << QStringLiteral("Host: %1").arg(host) << QStringLiteral("Schlüsseltyp: %1").arg(info.keyType)
          << QStringLiteral("SHA-256-Fingerabdruck: %1").arg(info.fingerprint);
    return lines.join(QLatin1Char('\n'));
}

bool confirmHostKey(QWidget *parent, const HostKeyInfo &info)
{
    if (info.state == HostKeyInfo::Known)
        return true;
    const QString caption = info.state == HostKeyInfo::Changed ? QStringLiteral("Host-Schlüssel geändert")
                                                               : QStringLiteral("Unbekannter Host-Schlüssel");
    // The order of the labels fixes the indices tested below: 0 once, 1 always, 2 cancel, which
    // Esc yields as well.
    const int choice = askChoice(parent, caption, hostKeyQuestionText(info),
                                 {QStringLiteral("Einmal vertrauen"), QStringLiteral("Immer vertrauen"),
                                  QStringLiteral("Abbrechen")},
                                 ChoiceDefault::Cancel);
    // Saved before returning, so an exception from trust leaves the caller without a yes.
    if (choice == 1)
        HostKeys().trust(info);
    return choice == 0 || choice == 1;
}
