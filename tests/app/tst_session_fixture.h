#pragma once

// The main window against a real FTP server on loopback: a temporary program directory (for
// Quarn.ini), a local working directory, and a pyftpdlib server over a directory of its own.

#include "app/Unit1.h"
#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/profilecombobox.h"
#include "tests/fixtures/ftpservers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

class SessionFixture
{
public:
    QString programDir() const { return m_dir->filePath(QStringLiteral("program")); }
    QString workDir() const { return m_dir->filePath(QStringLiteral("work")); }
    QString siteDir() const { return m_dir->filePath(QStringLiteral("site")); }
    QString sitePath(const QString &name) const { return siteDir() + QLatin1Char('/') + name; }
    IniFile settings() const { return IniFile(programFile(QStringLiteral("Quarn.ini"))); }

    // Sets up the directories and starts the server; false with the reason when it cannot.
    bool setUp(QString *error, const QString &password = QStringLiteral("geheim"))
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QDir base(m_dir->path());
        if (!m_dir->isValid() || !base.mkpath(QStringLiteral("program")) || !base.mkpath(QStringLiteral("work"))
            || !base.mkpath(QStringLiteral("site"))) {
            *error = QStringLiteral("no temporary directory");
            return false;
        }
        setProgramDirForTests(programDir());
        QDir::setCurrent(workDir());
        answers = std::make_unique<DialogAnswers>();
        server = std::make_unique<PyFtpServer>(siteDir(), password);
        if (!server->start()) {
            *error = server->errorString();
            return false;
        }
        return true;
    }

    void tearDown()
    {
        form.reset();
        server.reset();
        answers.reset();
        QDir::setCurrent(QDir::tempPath());
        m_dir.reset();
    }

    TForm1 &createForm()
    {
        form = std::make_unique<TForm1>();
        return *form;
    }

    // The server as the host field names it: "127.0.0.1:port".
    QString hostField() const { return server->host() + QLatin1Char(':') + QString::number(server->port()); }

    // Types the login into the window's fields, as the user would.
    void fillLogin(const QString &profile = QStringLiteral("Test"))
    {
        form->ComboBox1->setEditText(profile);
        form->Edit1->setText(hostField());
        form->Edit2->setText(server->user());
        form->Edit3->setText(server->password());
    }

    // Fills the login, clicks "Verbinden" and expects a connection.
    bool connect(const QString &profile = QStringLiteral("Test"))
    {
        if (!form)
            createForm();
        fillLogin(profile);
        form->Button9->click();
        return form->Connected() && form->Button9->text() == QLatin1String("Trennen");
    }

    // The commands the server received, without the data connection's set-up.
    QStringList wire() const
    {
        QStringList result;
        for (const QString &line : server->commands())
            if (!line.startsWith(QLatin1String("PORT ")) && line != QLatin1String("PASV")
                && !line.startsWith(QLatin1String("EPRT ")) && line != QLatin1String("EPSV"))
                result.append(line);
        return result;
    }

    QStringList captions() const
    {
        QStringList result;
        for (int row = 0; row < form->ListView1->entryCount(); ++row)
            result.append(form->ListView1->caption(row));
        return result;
    }

    // The row of the entry with this caption, -1 when the list shows none.
    int entry(const QString &caption) const { return form->ListView1->findEntry(caption); }

    // Selects an entry as a click on it does.
    bool select(const QString &caption) const
    {
        const int row = entry(caption);
        if (row < 0)
            return false;
        form->ListView1->selectEntry(row);
        return form->SelectedEntry() == row;
    }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    std::unique_ptr<DialogAnswers> answers;
    std::unique_ptr<PyFtpServer> server;
    std::unique_ptr<TForm1> form;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The tests save passwords. Run by CTest they get a private keyring of their own
// (tests/settings/with-keyring.sh) or none; run by hand they must never reach the user's own
// keyring, so without that private session no store answers and passwords stay in memory.
#define QUARN_SESSION_TEST_MAIN(TestClass)                                                          \
    int main(int argc, char *argv[])                                                                \
    {                                                                                               \
        if (qEnvironmentVariableIsEmpty("QUARN_TEST_HOME"))                                         \
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");                          \
        QApplication app(argc, argv);                                                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                    \
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));                            \
        TestClass test;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                  \
        return QTest::qExec(&test, argc, argv);                                                     \
    }
