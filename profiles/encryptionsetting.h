#pragma once

#include "platform/remote/encryption.h"

#include <QString>
#include <QStringList>

class IniFile;

// The encryption of a profile: section TLS of Quarn.ini, keyed by the profile name, 0, 1 or 2.
// A profile without an entry (every profile from before) is plain FTP, and plain FTP is stored
// as no entry at all, so that a profile that never uses TLS keeps the file as it was.
Encryption profileEncryption(const IniFile &ini, const QString &profile);
void saveProfileEncryption(IniFile &ini, const QString &profile, Encryption encryption);
void deleteProfileEncryption(IniFile &ini, const QString &profile);

// The choices as the host manager lists them, in the order of their values.
QStringList encryptionChoices();
