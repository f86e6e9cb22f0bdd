#pragma once

#include "platform/text/ansitext.h"

#include <QString>

class QWidget;

// The saving of a dialog that writes its whole text file every time it closes, with two
// safeguards: a file that exists but could not be read is not replaced unless the user agrees
// (its contents were never shown), and after a failed save the dialog stays open with what it
// holds, while a later failed attempt lets the user leave without saving.
class SaveOnClose
{
public:
    // The file exists but could not be read when the dialog opened.
    void setReadFailed(bool failed) { m_readFailed = failed; }

    // Writes text to path in the given encoding, asking first where that would replace unread
    // contents; "replacement" names what would replace them ("die angezeigte Liste"). Errors go
    // to the error box. True when the dialog may close; false also while an earlier call is
    // still waiting for the user's answer.
    bool mayClose(QWidget *dialog, const QString &path, const QString &text, TextEncoding encoding,
                  const QString &replacement);

private:
    bool m_readFailed = false;
    bool m_saveFailed = false;
    bool m_busy = false;
};
