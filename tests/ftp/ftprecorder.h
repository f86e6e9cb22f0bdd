#pragma once

#include "platform/error.h"
#include "platform/ftp/ftpclient.h"
#include "platform/remote/trafficlogger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

// A client with its logger, recording everything it reports in order:
// "status: <text>", "log: <line>", "disconnected", "begin r|w <max>", "work r|w <count>",
// "end r|w". The reports are recorded where they are emitted, also when the client works on a
// thread of its own: a test reads them only after that thread has handed back through a lock of
// the test's, which the race checker sees (Qt's queue of posted events it does not).
class RecordedClient : public QObject
{
public:
    FtpClient client;
    TrafficLogger logger;
    QStringList events;
    // Called at each work event after it is recorded, with the running total.
    std::function<void(qint64)> onWork;

    explicit RecordedClient(const QString &host, quint16 port, const QString &user, const QString &password,
                            bool passive = true)
    {
        client.setHost(host);
        client.setPort(port);
        client.setUsername(user);
        client.setPassword(password);
        client.setPassive(passive);
        client.setIntercept(&logger);
        logger.setActive(true);
        logger.onLogItem = [this](QString &line) { events << QStringLiteral("log: ") + line; };
        connect(&client, &FtpClient::status, this,
                [this](RemoteStatus, const QString &text) { events << QStringLiteral("status: ") + text; },
                Qt::DirectConnection);
        connect(&client, &FtpClient::disconnected, this, [this] { events << QStringLiteral("disconnected"); },
                Qt::DirectConnection);
        connect(&client, &FtpClient::workBegin, this, [this](TWorkMode mode, qint64 max) {
            events << QStringLiteral("begin %1 %2").arg(modeText(mode)).arg(max);
        }, Qt::DirectConnection);
        connect(&client, &FtpClient::work, this, [this](TWorkMode mode, qint64 count) {
            events << QStringLiteral("work %1 %2").arg(modeText(mode)).arg(count);
            if (onWork)
                onWork(count);
        }, Qt::DirectConnection);
        connect(&client, &FtpClient::workEnd, this,
                [this](TWorkMode mode) { events << QStringLiteral("end %1").arg(modeText(mode)); },
                Qt::DirectConnection);
    }

    static QString modeText(TWorkMode mode) { return mode == wmRead ? QStringLiteral("r") : QStringLiteral("w"); }

    // The recorded events that start with the prefix.
    QStringList only(const QString &prefix) const
    {
        QStringList out;
        for (const QString &e : events) {
            if (e.startsWith(prefix))
                out << e;
        }
        return out;
    }

    // Runs the call as the session runs its jobs: the client on a thread of its own, the calling
    // thread only waiting, its events running meanwhile (a cancel from there reaches the call as
    // the window's does; so does `whileWaiting`, run there between the waits). The client comes
    // back to the calling thread when the call is over. The call's error text, or an empty text
    // when it succeeds.
    template <typename F>
    QString errorOnThread(F &&call, const std::function<void()> &whileWaiting = {})
    {
        QThread *const caller = QThread::currentThread();
        QString error = QStringLiteral("not run");
        std::mutex handOver; // the worker's last act takes it; so does the caller after wait()
        std::unique_ptr<QThread> worker(QThread::create([&] {
            error = errorOf(call);
            client.setThread(caller);
            const std::lock_guard lock(handOver);
        }));
        client.setThread(worker.get());
        worker->start();
        while (!worker->wait(QDeadlineTimer(5))) {
            QCoreApplication::processEvents();
            if (whileWaiting)
                whileWaiting();
        }
        { const std::lock_guard lock(handOver); }
        return error;
    }

    // The error text of the call, or an empty text when it succeeds.
    template <typename F>
    static QString errorOf(F &&call)
    {
        try {
            call();
        } catch (const AppError &e) {
            return e.text();
        }
        return QString();
    }
};
