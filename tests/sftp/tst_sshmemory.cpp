// The session's memory: blocks of packet size come back for the next packets, contents survive
// a growing reallocation, and what is kept stays bounded and is given back.

#include "platform/sftp/sshmemory.h"

#include <QtTest>

#include <cstring>

class TestSshMemory : public QObject
{
    Q_OBJECT

private slots:
    void reusesPacketBlocks_data();
    void reusesPacketBlocks();
    void reallocateKeepsContents();
    void keepsAtMostTheLimit();
};

void TestSshMemory::reusesPacketBlocks_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("packet, then a smaller one of its class") << 30000 << 20000 << true;
    QTest::newRow("packet, then a larger class") << 20000 << 40000 << false;
    QTest::newRow("small blocks are the C library's") << 100 << 100 << false;
    QTest::newRow("huge blocks are the C library's") << (1 << 20) << (1 << 20) << false;
}

void TestSshMemory::reusesPacketBlocks()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, same);
    SshMemory memory;
    void *a = memory.allocate(size_t(first));
    QVERIFY(a);
    QCOMPARE(reinterpret_cast<quintptr>(a) % alignof(std::max_align_t), quintptr(0));
    std::memset(a, 0x5a, size_t(first)); // the whole size asked for is usable
    memory.release(a);
    void *b = memory.allocate(size_t(second));
    QVERIFY(b);
    if (same)
        QCOMPARE(b, a);
    std::memset(b, 0xa5, size_t(second));
    memory.release(b);
    memory.clear();
    QCOMPARE(memory.cachedBytes(), size_t(0));
}

void TestSshMemory::reallocateKeepsContents()
{
    SshMemory memory;
    auto *block = static_cast<unsigned char *>(memory.reallocate(nullptr, 3000));
    QVERIFY(block);
    for (int i = 0; i < 3000; ++i)
        block[i] = static_cast<unsigned char>(i * 7);
    for (const size_t size : {size_t(3500), size_t(70000), size_t(300000), size_t(50)}) {
        block = static_cast<unsigned char *>(memory.reallocate(block, size));
        QVERIFY(block);
        for (int i = 0; i < std::min(3000, int(size)); ++i)
            QCOMPARE(block[i], static_cast<unsigned char>(i * 7));
    }
    memory.release(block);
    memory.release(nullptr);
}

void TestSshMemory::keepsAtMostTheLimit()
{
    SshMemory memory;
    QList<void *> blocks;
    for (int i = 0; i < 600; ++i)
        blocks.append(memory.allocate(30000));
    for (void *block : blocks)
        memory.release(block);
    QVERIFY(memory.cachedBytes() > 0);
    QVERIFY(memory.cachedBytes() <= SshMemory::maxCached);
    // What is kept serves the next packets before anything new is asked of the C library.
    const size_t kept = memory.cachedBytes();
    void *again = memory.allocate(30000);
    QVERIFY(memory.cachedBytes() < kept);
    memory.release(again);
}

QTEST_GUILESS_MAIN(TestSshMemory)
#include "tst_sshmemory.moc"
