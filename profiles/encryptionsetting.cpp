#include "profiles/encryptionsetting.h"

#include "platform/settings/inifile.h"

namespace {
const QString section = QStringLiteral("TLS");
}

Encryption profileEncryption(const IniFile &ini, const QString &profile)
{
    switch (ini.readInteger(section, profile, 0)) {
    case 1:
        return Encryption::TlsIfAvailable;
    case 2:
        return Encryption::TlsRequired;
    default:
        // An unknown value asks for nothing the program knows, so it connects as it always did.
        return Encryption::Plain;
    }
}

void saveProfileEncryption(IniFile &ini, const QString &profile, Encryption encryption)
{
    if (encryption == Encryption::Plain)
        ini.deleteKey(section, profile);
    else
        ini.writeInteger(section, profile, int(encryption));
}

void deleteProfileEncryption(IniFile &ini, const QString &profile)
{
    ini.deleteKey(section, profile);
}

QStringList encryptionChoices()
{
    return {QStringLiteral("Nur einfaches FTP (unsicher)"), QStringLiteral("Explizites FTP über TLS, wenn verfügbar"),
            QStringLiteral("Explizites FTP über TLS verlangen")};
}
