/*
 * Saves a dialog's text as the condition for letting it close. Overlapping calls are refused, a
 * file that was never read needs consent, and only then is the text written; the handler passes
 * its verdict out through result.
 */
#include "tools/saveonclose.h"

#include "platform/ui/dialogs.h"

#include <QDir>
#include <QWidget>

bool SaveOnClose::mayClose(QWidget *dialog, const QString &path, const QString &text, TextEncoding encoding,
                           const QString &replacement)
{
    if (m_busy)
        return false;
    m_busy = true;
    bool result = false;
    runHandler(dialog, [&] {
        if (m_readFailed) {
            // An empty text would wipe the unread contents without the user ever seeing them.
            if (text.isEmpty()) {
                result = true;
                return;
            }
            const QString question = QStringLiteral("Die Datei %1 konnte nicht gelesen werden.\n"
                                                    "Soll sie durch %2 ersetzt werden?\n\n"
                                                    "Abbrechen schließt, ohne die Datei zu ändern.")
                                         .arg(QDir::toNativeSeparators(path), replacement);
            if (!askOkCancel(dialog, question, dialog->windowTitle())) {
                result = true;
                return;
            }
            // Consent holds from here on, so a retry after a failed write does not ask about
            // replacing the file again.
            m_readFailed = false;
        }
        try {
            saveTextFile(path, text, encoding);
            result = true;
        } catch (const AppError &e) {
            showErrorBox(dialog, e.text());
            // The flag is tested before it is set below, so the first failure returns false
            // without asking and a later one offers to leave.
            result = m_saveFailed && askOkCancel(dialog, QStringLiteral("Ohne Speichern schließen?"), dialog->windowTitle());
            m_saveFailed = true;
        }
    });
    m_busy = false;
    return result;
}
