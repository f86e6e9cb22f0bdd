#pragma once

#include <QString>
#include <QStringList>

class IniFile;

// The protocol a profile speaks: FTP (with or without TLS) or SFTP over SSH.
enum class RemoteProtocol { Ftp = 0, Sftp = 1 };

// Section PROTOKOLL of Quarn.ini, keyed by the profile name: 1 for SFTP. A profile without an
// entry (every profile from before), or with a value the program does not know, speaks FTP, and
// FTP is stored as no entry at all, so that an FTP profile keeps the file as it was.
RemoteProtocol profileProtocol(const IniFile &ini, const QString &profile);
void saveProfileProtocol(IniFile &ini, const QString &profile, RemoteProtocol protocol);

// The SSH key file of an SFTP profile (section SCHLUESSEL; no entry when there is none).
QString profileKeyFile(const IniFile &ini, const QString &profile);
void saveProfileKeyFile(IniFile &ini, const QString &profile, const QString &path);

// Removes both entries of a profile.
void deleteProfileProtocol(IniFile &ini, const QString &profile);

// The choices as the host manager lists them, in the order of their values.
QStringList protocolChoices();

// The port a host without ":port" is reached on.
quint16 defaultPort(RemoteProtocol protocol);
