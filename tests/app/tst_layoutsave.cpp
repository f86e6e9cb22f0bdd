// Saving the window's layout when it closes: the same entries as one write per key would give,
// written to Quarn.ini in one replacement of the file.
#include "app/Unit1.h"

#include "platform/settings/inifile.h"
#include "platform/settings/programdir.h"
#include "platform/ui/dialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts how often a file in a directory is replaced or created, from the kernel's own record
// of the directory's changes (renames onto the name and new files of the name).
class ReplacementCounter
{
public:
    ReplacementCounter(const QString &dir, QString name)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , m_name(std::move(name))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~ReplacementCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }

    // Every event so far is queued already: the kernel records it within the call that
    // changed the directory.
    int count()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && QFile::decodeName(event->name) == m_name)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    int m_fd;
    QString m_name;
    int m_count = 0;
};

} // namespace

class TestLayoutSave : public QObject
{
    Q_OBJECT
private slots:
    void closeWritesTheLayoutOnce();
};

void TestLayoutSave::closeWritesTheLayoutOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    setProgramDirForTests(dir.path());
    DialogAnswers answers;
    const QString path = dir.filePath(QStringLiteral("Quarn.ini"));
    // Other sections, a comment, keys of the layout in another order and case, an unknown key.
    const QByteArray before("; Layout\r\n[HOSTS]\r\nweb=example.org\r\n[form]\r\nc3=12\r\nwidth=800\r\n"
                            "extra=keep\r\n[other]\r\nx=1\r\n");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }

    auto form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    ReplacementCounter replacements(dir.path(), QStringLiteral("Quarn.ini"));
    QVERIFY(replacements.isValid());
    QVERIFY(form->close());
    QCOMPARE(replacements.count(), 1);
    QVERIFY(answers.errors().isEmpty());

    // The same file as writing each key on its own, in the window's order, would give.
    const QString oneByOne = dir.filePath(QStringLiteral("one-by-one.ini"));
    {
        QFile file(oneByOne);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    const IniFile saved(path);
    IniFile expected(oneByOne);
    for (const char *key : {"MAX", "TOP", "LEFT", "HEIGHT", "WIDTH", "c0", "c1", "c2", "c3", "c4", "c5", "c6",
                            "pa1", "pa4", "pa5", "pa6", "pa8", "pa9", "pa10", "pa11"})
        expected.writeString("FORM", key, saved.readString("FORM", key, QStringLiteral("missing")));
    QCOMPARE(fileBytes(path), fileBytes(oneByOne));
    QCOMPARE(saved.readInteger("FORM", "WIDTH", 0), 800);
}

QTEST_MAIN(TestLayoutSave)
#include "tst_layoutsave.moc"
