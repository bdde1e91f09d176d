// A job's bytes in bounded memory: the start in memory, the rest in a
// temporary file; given back whole, in order, in pieces; and a file that
// cannot be written fails the job rather than the process.

#include "job/DocumentFeed.h"
#include "job/JobStore.h"
#include "job/SpillFile.h"
#include "log/Messages.h"
#include "spool/PrintRaw.h"
#include "ScriptedSpooler.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <future>
#include <limits>
#include <thread>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {
constexpr qsizetype Threshold = qsizetype(JobStore::SpillThreshold);

// Fills a store the way a connection does: room for what is waiting, part of
// it used.
void receive(JobStore &store, const QByteArray &bytes, qsizetype chunk)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype wanted = std::min(chunk, bytes.size() - at);
        const JobStore::Room room = store.room(std::size_t(wanted));
        QVERIFY(room.size > 0 && qsizetype(room.size) <= wanted);
        const qsizetype used = std::min(qsizetype(room.size), wanted / 2 + 1);
        std::memcpy(room.data, bytes.constData() + at, std::size_t(used));
        store.commit(std::size_t(used));
        at += used;
    }
}

QByteArray readBack(const JobStore &store, int *pieces = nullptr)
{
    QByteArray all;
    int n = 0;
    const bool ok = store.forEachPiece([&](const char *data, std::size_t size) {
        all.append(data, qsizetype(size));
        ++n;
        return true;
    });
    if (pieces)
        *pieces = n;
    return ok ? all : QByteArray("<read failed>");
}
} // namespace

class JobStoreTest : public QObject
{
    Q_OBJECT
private slots:
    void keepsEveryByte_data();
    void keepsEveryByte();
    void printedPieceByPiece();
    void failingWriteEndsTheJobAtOnce();
    void fullDiskFailsTheJob();
    void jobsSpillingAtOnceKeepTheFloor();
    void feedReadAsItGrows_data();
    void feedReadAsItGrows();
    void feedStreamsOnceRead_data();
    void feedStreamsOnceRead();
};

void JobStoreTest::keepsEveryByte_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("chunk");
    QTest::addColumn<bool>("inFile");
    QTest::newRow("empty") << qsizetype(0) << qsizetype(64) << false;
    QTest::newRow("small") << qsizetype(1000) << qsizetype(7) << false;
    QTest::newRow("just fits in memory") << Threshold << qsizetype(65536) << false;
    QTest::newRow("one byte beyond") << Threshold + 1 << qsizetype(65536) << true;
    QTest::newRow("several pieces in the file") << 3 * Threshold + 12345 << qsizetype(300000) << true;
}

void JobStoreTest::keepsEveryByte()
{
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, chunk);
    QFETCH(bool, inFile);
    const QByteArray bytes = randomBytes(size, quint32(size));
    JobStore store;
    receive(store, bytes, chunk);
    QCOMPARE(store.size(), std::uint64_t(size));
    QVERIFY(!store.failed());
    // The start is always at hand for the request test.
    QCOMPARE(store.head(4).toByteArray(), bytes.left(4));
    int pieces = 0;
    QVERIFY(readBack(store, &pieces) == bytes);
    // In memory: one piece. Beyond: what is in memory, then the file's
    // pieces, none larger than PieceSize.
    if (inFile)
        QVERIFY2(pieces >= 2, QByteArray::number(pieces).constData());
    else
        QCOMPARE(pieces, 1);
}

void JobStoreTest::printedPieceByPiece()
{
    ScopedCurrentDirectory cwd;
    const QByteArray bytes = randomBytes(Threshold + 2 * qsizetype(JobStore::PieceSize) + 5, 7);
    JobStore store;
    store.append(bytes.constData(), std::size_t(bytes.size()));
    ScriptedSpooler spooler;
    QVERIFY(PrintRaw(spooler, "P", store, "c"));
    QCOMPARE(spooler.jobs.join(), bytes);
    QCOMPARE(spooler.jobs.size(), 4);
    QCOMPARE(spooler.calls.last(), QStringLiteral("ClosePrinter"));
    QVERIFY(errorLog().isEmpty());
}

void JobStoreTest::failingWriteEndsTheJobAtOnce()
{
    // The spooler refuses the first piece: no further piece is offered, the
    // begun steps are ended, one line is logged.
    ScopedCurrentDirectory cwd;
    const QByteArray bytes = randomBytes(Threshold + 3 * qsizetype(JobStore::PieceSize), 9);
    JobStore store;
    store.append(bytes.constData(), std::size_t(bytes.size()));
    ScriptedSpooler spooler;
    spooler.failStep = QStringLiteral("WritePrinter");
    QVERIFY(!PrintRaw(spooler, "P", store, "c"));
    QCOMPARE(spooler.calls, (QStringList{"OpenPrinter P", "StartDocPrinter Vellomar RAW", "StartPagePrinter",
                                         QStringLiteral("WritePrinter %1").arg(Threshold), "EndPagePrinter",
                                         "EndDocPrinter", "ClosePrinter"}));
    QCOMPARE(errorLog(), QList<QByteArray>{"c - WritePrinter=FALSE"});
}

void JobStoreTest::fullDiskFailsTheJob()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no per-process file size limit to stand in for a full disk");
#else
    // A file size limit stands in for a full disk: the writes beyond it fail.
    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    rlimit small = old;
    small.rlim_cur = 2 * 1024 * 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    JobStore store;
    const QByteArray bytes = randomBytes(Threshold + 4 * 1024 * 1024, 8);
    store.append(bytes.constData(), std::size_t(bytes.size()));
    QVERIFY(setrlimit(RLIMIT_FSIZE, &old) == 0);
    // The whole job was taken in and counted; it is marked, not printable.
    QCOMPARE(store.size(), std::uint64_t(bytes.size()));
    QVERIFY(store.failed());
    QVERIFY2(!store.failure().isEmpty(), store.failure().constData());
#endif
}

// Two big jobs spilling side by side into a small temporary folder of the
// test's own (a tmpfs): the folder never goes below its floor of free space,
// one job is kept whole and the other fails; a small job is kept in memory
// even with the folder at its floor.
void JobStoreTest::jobsSpillingAtOnceKeepTheFloor()
{
    const SmallTemporaryFolder folder(48);
    if (!folder.whyNot().isEmpty())
        QSKIP(qPrintable(folder.whyNot()));
    // 4 MiB of 48 stay free.
    constexpr std::uint64_t Floor = 4 * 1024 * 1024;
    SpillFile::setFreeSpaceFloorForTests(Floor);
    const auto restoreFloor = qScopeGuard([] { SpillFile::setFreeSpaceFloorForTests(0); });
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    const auto look = [&] {
        std::uint64_t freeBytes = 0, total = 0;
        QVERIFY(TemporaryFolderSpace(&freeBytes, &total));
        lowest = std::min(lowest, freeBytes);
    };

    // Each fits alone (38 MiB, of which 8 in memory, 30 in 44 above the
    // floor), both together do not.
    constexpr qsizetype Size = 38 * 1024 * 1024;
    const QByteArray first = randomBytes(Size, 1);
    const QByteArray second = randomBytes(Size, 2);
    JobStore a, b;
    constexpr qsizetype Step = 256 * 1024;
    for (qsizetype at = 0; at < Size; at += Step) {
        receive(a, first.mid(at, Step), Step);
        receive(b, second.mid(at, Step), Step);
        look();
    }
    QVERIFY2(lowest + JobStore::PieceSize >= Floor, QByteArray::number(lowest).constData());
    QVERIFY2(a.failed() != b.failed(), (a.failure() + " / " + b.failure()).constData());
    JobStore &kept = a.failed() ? b : a;
    QVERIFY(readBack(kept) == (a.failed() ? second : first));
    const JobStore &cut = a.failed() ? a : b;
    QCOMPARE(cut.failure(), Msg::temporaryFolderShort());

    // At the floor (the kept job still holds its file): a small job is kept,
    // it never needs the folder.
    const QByteArray small = randomBytes(4096, 3);
    JobStore smallJob;
    receive(smallJob, small, 512);
    QVERIFY(!smallJob.failed());
    QVERIFY(readBack(smallJob) == small);
}

void JobStoreTest::feedReadAsItGrows_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("fed");
    QTest::newRow("whole, past the memory part") << "whole" << int(DocumentFeed::Fed::Whole);
    QTest::newRow("cut while the reader waits") << "cut" << int(DocumentFeed::Fed::Cut);
    QTest::newRow("silent past the stall") << "silent" << int(DocumentFeed::Fed::Cut);
    QTest::newRow("given up by the reader") << "give up" << int(DocumentFeed::Fed::GivenUp);
    QTest::newRow("a piece refused") << "refuse" << int(DocumentFeed::Fed::Refused);
}

// A reader on another thread takes the document as it grows (across the
// memory part into the spill file) and ends only as the writer or its own
// bounds say: every byte in order when whole, never Whole otherwise.
void JobStoreTest::feedReadAsItGrows()
{
    QFETCH(QString, ending);
    QFETCH(int, fed);
    DocumentFeed feed;
    const QByteArray document = randomBytes(qsizetype(JobStore::SpillThreshold) + 3 * 1024 * 1024 + 17, 21);
    std::atomic<bool> giveUp = false;
    std::atomic<std::uint64_t> taken = 0;
    auto reader = std::async(std::launch::async, [&] {
        QByteArray got;
        const DocumentFeed::Fed result = feed.forEachPieceAsItComes(
            [&](const char *data, std::size_t size) {
                got.append(data, qsizetype(size));
                taken = std::uint64_t(got.size());
                return !(ending == QLatin1String("refuse") && got.size() > 1024 * 1024);
            },
            [&] { return giveUp.load(); }, std::chrono::milliseconds(ending == QLatin1String("silent") ? 600 : 60000));
        return std::make_pair(result, got);
    });
    const qsizetype half = document.size() / 2;
    for (qsizetype at = 0; at < half; at += 100000)
        feed.append(QByteArrayView(document).sliced(at, std::min<qsizetype>(100000, half - at)));
    // The reader has the first half before the rest exists.
    QVERIFY(QTest::qWaitFor([&] { return taken.load() == std::uint64_t(half) || reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    if (ending == QLatin1String("whole") || ending == QLatin1String("refuse")) {
        feed.append(QByteArrayView(document).sliced(half));
        feed.finish();
    } else if (ending == QLatin1String("cut")) {
        feed.cut();
    } else if (ending == QLatin1String("give up")) {
        giveUp = true;
    }
    QVERIFY(reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    const auto [result, got] = reader.get();
    QCOMPARE(int(result), fed);
    if (result == DocumentFeed::Fed::Whole)
        QCOMPARE(got, document);
    else if (ending != QLatin1String("refuse"))
        QCOMPARE(got, document.first(half));
    // A silent feed is cut by its reader; later bytes are not taken.
    if (ending == QLatin1String("silent")) {
        QCOMPARE(feed.end(), DocumentFeed::End::Cut);
        feed.append("late");
        QCOMPARE(feed.size(), std::uint64_t(half));
    }
}

void JobStoreTest::feedStreamsOnceRead_data()
{
    QTest::addColumn<bool>("keepWhole");
    QTest::newRow("streamed") << false;
    QTest::newRow("kept whole for a copy") << true;
}

// A reader slower than its writer: a streaming feed holds the writer back
// (backedUp() until room is told) so that only a window of the document
// waits; one kept whole for a copy takes everything as it comes. Either
// way the reader gets every byte in order.
void JobStoreTest::feedStreamsOnceRead()
{
    QFETCH(bool, keepWhole);
    DocumentFeed feed;
    const QByteArray document = randomBytes(40 * 1024 * 1024 + 999, 22);
    std::atomic<std::uint64_t> taken = 0;
    std::atomic<bool> room = false;
    feed.setOnRoom([&] { room = true; });
    auto reader = std::async(std::launch::async, [&] {
        QByteArray got;
        const DocumentFeed::Fed result = feed.forEachPieceAsItComes(
            [&](const char *data, std::size_t size) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                got.append(data, qsizetype(size));
                taken = std::uint64_t(got.size());
                return true;
            },
            [] { return false; }, std::chrono::seconds(60),
            keepWhole ? DocumentFeed::Keep::Whole : DocumentFeed::Keep::WhatIsRead);
        return std::make_pair(result, got);
    });
    constexpr qsizetype Chunk = 64 * 1024;
    // The reader is at work (with the first piece) before the rest comes.
    feed.append(QByteArrayView(document).first(Chunk));
    QVERIFY(QTest::qWaitFor([&] { return taken.load() > 0; }, 10000));
    std::uint64_t mostUnread = 0;
    int waits = 0;
    for (qsizetype at = Chunk; at < document.size(); at += Chunk) {
        feed.append(QByteArrayView(document).sliced(at, std::min(Chunk, document.size() - at)));
        const std::uint64_t appended = std::uint64_t(std::min(at + Chunk, document.size()));
        mostUnread = std::max(mostUnread, appended - taken.load());
        if (feed.backedUp()) {
            ++waits;
            QVERIFY2(QTest::qWaitFor([&] { return room.exchange(false); }, 10000), "room was never told");
        }
    }
    feed.finish();
    QVERIFY(reader.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    const auto [result, got] = reader.get();
    QCOMPARE(int(result), int(DocumentFeed::Fed::Whole));
    QCOMPARE(got, document);
    QCOMPARE(feed.size(), std::uint64_t(document.size()));
    if (keepWhole) {
        QCOMPARE(waits, 0);
        QByteArray kept;
        QVERIFY(feed.kept().forEachPiece([&](const char *data, std::size_t size) {
            kept.append(data, qsizetype(size));
            return true;
        }));
        QCOMPARE(kept, document);
    } else {
        QVERIFY(waits > 0);
        // The window, the piece the reader has in hand, and one append.
        QVERIFY2(mostUnread <= DocumentFeed::StreamWindow + JobStore::PieceSize + Chunk,
                 QByteArray::number(mostUnread).constData());
    }
}

QTEST_GUILESS_MAIN(JobStoreTest)
#include "tst_jobstore.moc"
