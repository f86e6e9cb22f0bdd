#pragma once

#include "platform/settings/hostkeys.h"

class QWidget;

// The text of the question about a server's host key: host, key type and SHA-256 fingerprint;
// for a key that differs from the one known for the host, a warning that the connection may be
// intercepted comes first.
QString hostKeyQuestionText(const HostKeyInfo &info);

// Decides whether an SFTP connection goes on with a host key that the lists of known hosts do
// not hold (Unknown) or that differs from the one they hold (Changed). The user is asked through
// the program's dialog seam with "Einmal vertrauen", "Immer vertrauen" and "Abbrechen"; "Immer
// vertrauen" adds the key to Quarn's known_hosts (HostKeys::trust). Throws the file's error when
// that write fails.
bool confirmHostKey(QWidget *parent, const HostKeyInfo &info);
