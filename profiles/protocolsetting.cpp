/*
 * Keeps a profile's protocol and its SSH key file in two sections of the settings file, both keyed
 * by the profile name, and supplies the protocol texts and default ports.
 */
#include "profiles/protocolsetting.h"

#include "platform/settings/inifile.h"

namespace {
const QString protocolSection = QStringLiteral("PROTOKOLL");
const QString keyFileSection = QStringLiteral("SCHLUESSEL");
}

RemoteProtocol profileProtocol(const IniFile &ini, const QString &profile)
{
    return ini.readInteger(protocolSection, profile, 0) == 1 ? RemoteProtocol::Sftp : RemoteProtocol::Ftp;
}

void saveProfileProtocol(IniFile &ini, const QString &profile, RemoteProtocol protocol)
{
    // Only the protocol entry goes: a stored key file stays until it is saved empty or the whole
    // profile is deleted.
    if (protocol == RemoteProtocol::Ftp)
        ini.deleteKey(protocolSection, profile);
    else
        ini.writeInteger(protocolSection, profile, int(protocol));
}

QString profileKeyFile(const IniFile &ini, const QString &profile)
{
    return ini.readString(keyFileSection, profile, QString());
}

void saveProfileKeyFile(IniFile &ini, const QString &profile, const QString &path)
{
    // A path of blanks counts as none and removes the entry, so an emptied field leaves no old
    // path behind.
    if (path.trimmed().isEmpty())
        ini.deleteKey(keyFileSection, profile);
    else
        ini.writeString(keyFileSection, profile, path.trimmed());
}

void deleteProfileProtocol(IniFile &ini, const QString &profile)
{
    ini.deleteKey(protocolSection, profile);
    ini.deleteKey(keyFileSection, profile);
}

QStringList protocolChoices()
{
    return {QStringLiteral("FTP"), QStringLiteral("SFTP (SSH)")};
}

quint16 defaultPort(RemoteProtocol protocol)
{
    return protocol == RemoteProtocol::Sftp ? 22 : 21;
}
