#pragma once

#include <QString>
#include <QByteArray>
#include <exception>

// An error that ends a command. Its text is exactly what the user sees in the error box; its
// kind and, for a server's refusal, the reply's code and the server's own words say what
// happened, so that no caller has to read the text again to find out.
class AppError : public std::exception
{
public:
    enum class Kind {
        Local,     // on this side: a file, a name, a rule of the program's
        Refused,   // the server answered no; replyCode() holds its code
        Lost,      // the connection broke through no doing of ours
        TimedOut,  // the server stayed silent past the limit; the connection is closed
        Cancelled, // the user cancelled the transfer or listing it ends
    };

    explicit AppError(QString text, Kind kind = Kind::Local, int replyCode = 0, QString serverWords = QString())
        : m_text(std::move(text))
        , m_utf8(m_text.toUtf8())
        , m_kind(kind)
        , m_replyCode(replyCode)
        , m_serverWords(std::move(serverWords))
    {
    }
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }
    Kind kind() const noexcept { return m_kind; }
    // The server's reply code of a refusal; 0 for every other kind.
    int replyCode() const noexcept { return m_replyCode; }
    // What the server said in a refusal, without its code (FTP: the reply's last line after its
    // three digits; SFTP: the status's message); empty for every other kind.
    const QString &serverWords() const noexcept { return m_serverWords; }

private:
    QString m_text;
    QByteArray m_utf8;
    Kind m_kind;
    int m_replyCode;
    QString m_serverWords;
};
