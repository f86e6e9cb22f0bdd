// The socket layer under the SSH session, on a real pair of connected non-blocking sockets: what
// it reads ahead and what it holds back arrives whole and in order, a full socket makes it say
// "would block" rather than lose or reorder bytes, and a closed peer is reported.

#include "platform/sftp/sshsocket.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct SocketPair
{
    int ours = -1;
    int peer = -1;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
        }
    }
    ~SocketPair()
    {
        if (ours >= 0)
            ::close(ours);
        if (peer >= 0)
            ::close(peer);
    }
    void closePeer()
    {
        ::close(peer);
        peer = -1;
    }
};

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7) & 0xff);
    return bytes;
}

// Everything the peer can read now.
QByteArray drainPeer(int fd)
{
    QByteArray all;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return all;
        all.append(chunk, got);
    }
}

} // namespace

class TestSshSocket : public QObject
{
    Q_OBJECT

private slots:
    void readsAheadAndStopsAtEmptyQueue();
    void holdsBackSmallPacketsInOrder();
    void fullSocketLosesNothing();
    void closedPeer();
};

// The data the peer wrote arrives in any cut, byte-exact; once the kernel's queue ran dry the
// layer says "would block" without asking again, even when more has come, until it is rearmed.
void TestSshSocket::readsAheadAndStopsAtEmptyQueue()
{
    SocketPair pair;
    QVERIFY(pair.ours >= 0);
    SshSocketIo io(pair.ours);
    char buffer[5000];
    QCOMPARE(io.receive(buffer, sizeof buffer), ssize_t(-EAGAIN));

    io.rearm();
    const QByteArray first = pattern(100000, 1);
    QCOMPARE(::send(pair.peer, first.constData(), size_t(first.size()), 0), ssize_t(first.size()));
    QByteArray got;
    for (const size_t cut : {size_t(1), size_t(7), size_t(16384), size_t(5000)}) {
        const ssize_t n = io.receive(buffer, std::min(cut, sizeof buffer));
        QVERIFY(n > 0);
        got.append(buffer, n);
    }
    for (;;) {
        const ssize_t n = io.receive(buffer, sizeof buffer);
        if (n == -EAGAIN)
            break;
        QVERIFY(n > 0);
        got.append(buffer, n);
    }
    QCOMPARE(got, first);

    const QByteArray second = pattern(3000, 2);
    QCOMPARE(::send(pair.peer, second.constData(), size_t(second.size()), 0), ssize_t(second.size()));
    QCOMPARE(io.receive(buffer, sizeof buffer), ssize_t(-EAGAIN));
    io.rearm();
    QCOMPARE(io.receive(buffer, sizeof buffer), ssize_t(second.size()));
    QCOMPARE(QByteArray(buffer, int(second.size())), second);
}

// Small packets wait until the layer next asks the kernel for data, sends a large packet or is
// flushed; the peer gets every byte in the order the session sent them.
void TestSshSocket::holdsBackSmallPacketsInOrder()
{
    SocketPair pair;
    QVERIFY(pair.ours >= 0);
    SshSocketIo io(pair.ours);
    QByteArray expected;
    const auto sendPacket = [&](const QByteArray &packet) {
        QCOMPARE(io.send(packet.constData(), size_t(packet.size())), ssize_t(packet.size()));
        expected += packet;
    };

    sendPacket(pattern(40, 1));
    sendPacket(pattern(60, 2));
    QVERIFY(io.hasPendingOutput());
    QCOMPARE(drainPeer(pair.peer), QByteArray());
    char buffer[100];
    QCOMPARE(io.receive(buffer, sizeof buffer), ssize_t(-EAGAIN)); // asked the kernel: sent first
    QVERIFY(!io.hasPendingOutput());
    QByteArray seen = drainPeer(pair.peer);

    sendPacket(pattern(50, 3));
    sendPacket(pattern(int(SshSocketIo::gatherLimit) + 1, 4)); // a large one takes the small along
    QVERIFY(!io.hasPendingOutput());
    seen += drainPeer(pair.peer);

    // More small packets than the holding buffer takes: the first ones go when it is full.
    for (int i = 0; i < 2000; ++i)
        sendPacket(pattern(100, i));
    QVERIFY(io.hasPendingOutput());
    QCOMPARE(io.flush(), 0);
    seen += drainPeer(pair.peer);
    QCOMPARE(seen, expected);
}

// Against a peer that reads nothing, large sends end in "would block", small ones wait, and a
// flush says so; once the peer reads, everything arrives once, whole and in order.
void TestSshSocket::fullSocketLosesNothing()
{
    SocketPair pair;
    QVERIFY(pair.ours >= 0);
    const int small = 4096;
    ::setsockopt(pair.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    SshSocketIo io(pair.ours);
    QByteArray expected;
    int seed = 0;
    // A packet that "would block" is offered again later, as libssh2 does.
    QList<QByteArray> refused;
    for (int round = 0; round < 200; ++round) {
        const QByteArray packet = pattern(round % 3 == 0 ? 20000 : 200, ++seed);
        const ssize_t rc = io.send(packet.constData(), size_t(packet.size()));
        if (rc == -EAGAIN) {
            refused.append(packet);
            break;
        }
        QVERIFY(rc > 0);
        // A large packet may be taken in part; the rest is offered again.
        expected += packet.left(int(rc));
        if (rc < packet.size()) {
            refused.append(packet.mid(int(rc)));
            break;
        }
    }
    QVERIFY(!refused.isEmpty());
    QByteArray seen;
    QDeadlineTimer limit(10000);
    while (!refused.isEmpty()) {
        QVERIFY(!limit.hasExpired());
        seen += drainPeer(pair.peer);
        const QByteArray &packet = refused.first();
        const ssize_t rc = io.send(packet.constData(), size_t(packet.size()));
        if (rc == -EAGAIN)
            continue;
        QVERIFY(rc > 0);
        expected += packet.left(int(rc));
        if (rc < packet.size())
            refused.first() = packet.mid(int(rc));
        else
            refused.removeFirst();
    }
    while (io.flush() == -EAGAIN) {
        QVERIFY(!limit.hasExpired());
        seen += drainPeer(pair.peer);
    }
    seen += drainPeer(pair.peer);
    QCOMPARE(seen.size(), expected.size());
    QCOMPARE(seen, expected);
}

// A peer that went away: reading gives the end, sending an error that stays.
void TestSshSocket::closedPeer()
{
    SocketPair pair;
    QVERIFY(pair.ours >= 0);
    SshSocketIo io(pair.ours);
    const QByteArray last = pattern(10, 1);
    QCOMPARE(::send(pair.peer, last.constData(), size_t(last.size()), 0), ssize_t(last.size()));
    pair.closePeer();
    char buffer[64];
    QCOMPARE(io.receive(buffer, sizeof buffer), ssize_t(last.size()));
    io.rearm();
    QCOMPARE(io.receive(buffer, sizeof buffer), ssize_t(0));

    QCOMPARE(io.send("abc", 3), ssize_t(3)); // held back: the failure shows at the flush
    QCOMPARE(io.flush(), -EPIPE);
    QCOMPARE(io.send("abc", 3), ssize_t(-EPIPE));
    QCOMPARE(io.receive(buffer, sizeof buffer), ssize_t(-EPIPE));
}

QTEST_GUILESS_MAIN(TestSshSocket)
#include "tst_sshsocket.moc"
