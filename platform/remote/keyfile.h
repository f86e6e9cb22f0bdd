#pragma once

#include "platform/error.h"

#include <QString>

// The key file named for an SSH login cannot be opened: its passphrase is wrong, or its format
// is one the library does not read.
class KeyFileError : public AppError
{
public:
    using AppError::AppError;
};

// Whether a private key file is protected by a passphrase (OpenSSH's own form with a cipher,
// or an encrypted PEM key); false for a file that cannot be read, which the connect reports.
bool keyFileIsEncrypted(const QString &path);
