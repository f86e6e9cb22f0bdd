// Takes the README's pictures of dialogs that only a live server shows: the plan of an
// "Abgleich" with conflicts, and the question about an SFTP server's unknown host key. Each is
// the real dialog against a real server on loopback (pyftpdlib, OpenSSH's sshd), drawn
// offscreen and saved as PNG into the directory given on the command line.
//
// Usage: docshots <output directory>   (sshd's test users need root)

#include "platform/error.h"
#include "platform/settings/programdir.h"
#include "platform/sftp/sftpclient.h"
#include "platform/ui/hostkeydialog.h"
#include "sync/syncdialog.h"
#include "tests/fixtures/ftpservers.h"
#include "tests/fixtures/sshserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <functional>

namespace {

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

bool writeFile(const QString &path, const QByteArray &content, int ageSeconds = 0)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    return ageSeconds == 0
        || file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

// Runs the event loop until `done` holds; false after two minutes.
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

bool save(QWidget *widget, const QString &path)
{
    widget->ensurePolished();
    QCoreApplication::processEvents();
    if (!widget->grab().save(path, "PNG")) {
        err() << "cannot write " << path << Qt::endl;
        return false;
    }
    err() << "wrote " << path << Qt::endl;
    return true;
}

// A site published once, then changed on both sides: a local edit, a colleague's edit on the
// server, one file edited on both, a new page, and a page deleted locally.
bool syncPlanShot(const QString &out)
{
    QTemporaryDir serverRoot;
    QTemporaryDir localParent;
    const QString local = localParent.filePath(QStringLiteral("htdocs"));
    const QString remote = serverRoot.filePath(QStringLiteral("htdocs"));
    QDir().mkpath(remote);
    PyFtpServer server(serverRoot.path());
    if (!server.start()) {
        err() << "pyftpdlib: " << server.errorString() << Qt::endl;
        return false;
    }
    const int day = 24 * 3600;
    bool written = writeFile(local + QStringLiteral("/index.html"), QByteArray(2140, 'i'), day)
        && writeFile(local + QStringLiteral("/kontakt.html"), QByteArray(1310, 'k'), day)
        && writeFile(local + QStringLiteral("/css/style.css"), QByteArray(4210, 'c'), day)
        && writeFile(local + QStringLiteral("/docs/preise 2026.html"), QByteArray(7310, 'p'), day)
        && writeFile(local + QStringLiteral("/docs/über uns.html"), QByteArray(2904, 'u'), day)
        && writeFile(local + QStringLiteral("/images/logo.png"), QByteArray(48213, 'l'), day)
        && writeFile(local + QStringLiteral("/veraltet.html"), QByteArray(830, 'v'), day);
    if (!written)
        return false;

    SyncSetup setup;
    setup.direction = SyncDirection::Publish;
    setup.connection.host = server.host();
    setup.connection.port = server.port();
    setup.connection.user = server.user();
    setup.connection.password = server.password();
    setup.connection.passive = true;
    setup.localRoot = local;
    setup.remoteRoot = "/htdocs";

    {
        SyncDialog first(setup);
        bool compared = false;
        bool finished = false;
        QObject::connect(&first, &SyncDialog::compared, [&compared] { compared = true; });
        QObject::connect(&first, &SyncDialog::finished, [&finished] { finished = true; });
        first.compare();
        if (!waitFor([&compared] { return compared; }) || !first.startButton->isEnabled())
            return false;
        first.startButton->click();
        if (!waitFor([&finished] { return finished; }))
            return false;
    }

    // What happened since: pages edited here, there, and on both sides, one new, one deleted.
    written = writeFile(local + QStringLiteral("/index.html"), QByteArray(2212, 'I'))
        && writeFile(remote + QStringLiteral("/kontakt.html"), QByteArray(1377, 'K'))
        && writeFile(local + QStringLiteral("/css/style.css"), QByteArray(4388, 'C'))
        && writeFile(remote + QStringLiteral("/css/style.css"), QByteArray(4250, 'S'))
        && writeFile(local + QStringLiteral("/docs/termine.html"), QByteArray(1650, 't'))
        && QFile::remove(local + QStringLiteral("/veraltet.html"));
    if (!written)
        return false;

    SyncDialog dialog(setup);
    bool compared = false;
    QObject::connect(&dialog, &SyncDialog::compared, [&compared] { compared = true; });
    dialog.resize(760, 480);
    dialog.show();
    dialog.compare();
    if (!waitFor([&compared] { return compared; }))
        return false;
    dialog.deleteBox->setChecked(true);
    return save(&dialog, out + QStringLiteral("/abgleich.png"));
}

// Connects to a fresh sshd whose key no list knows: the question is shown, photographed, and
// answered with "Abbrechen".
bool hostKeyShot(const QString &out)
{
    SshServer server;
    if (!server.start()) {
        err() << "sshd: " << server.errorString() << Qt::endl;
        return false;
    }
    bool saved = false;
    SftpClient client;
    client.setHost(server.host());
    client.setPort(server.port());
    client.setUsername(SshServer::passwordUser());
    client.setPassword(SshServer::password());
    client.setHostKeyCheck([&saved, &out](const HostKeyInfo &info) {
        QTimer::singleShot(300, [&saved, &out] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box)
                return;
            saved = save(box, out + QStringLiteral("/hostkey.png"));
            box->close();
        });
        return confirmHostKey(nullptr, info);
    });
    try {
        client.connectAndLogin();
    } catch (const AppError &) {
        // "Abbrechen" ends the connect: the expected way out.
    }
    return saved;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("quarn.protocol.debug=false"));
    if (argc != 2) {
        err() << "usage: docshots <output directory>" << Qt::endl;
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // Settings, sync record and known hosts of this run only.
    QTemporaryDir program;
    setProgramDirForTests(program.path());
    const bool ok = syncPlanShot(out) && hostKeyShot(out);
    return ok ? 0 : 1;
}
