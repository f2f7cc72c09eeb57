// Every write of the Maildir backend, killed between its steps: the original stays intact and no
// half-written file ever appears in cur/ or new/. A dropped fsync is invisible to a kill, so the
// file-system calls are traced as well: every file is synced before it is renamed into cur/ or new/,
// and a folder that got a file is synced before any file leaves a folder and before the call returns.

#include "MaildirTestTree.h"

#include "base/Sha256.h"
#include "mailstore/journal/CJournalledStore.h"
#include "mailstore/journal/CRunJournal.h"
#include "mailstore/maildir/CMaildirStore.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QHash>
#include <QJsonObject>
#include <QPair>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace MaildirTestTree;

namespace
{
const char* s_stopAt = nullptr;

void StopHere(const char* step)
{
    if (s_stopAt && std::strcmp(step, s_stopAt) == 0)
        ::raise(SIGKILL);
}

// ---- the trace of file-system calls ----

using FileKey = QPair<quint64, quint64>; // device, inode

// The store writes some files ahead on threads of its own, and one of them syncs the file system:
// the trace is kept under a lock.
std::mutex s_traceMutex;
bool s_tracing = false;
bool s_batchTraced = false;    // renames into cur/ or new/ must wait for the batch's owner
bool s_recordsDurable = false; // the batch's owner was told before its first rename
quint64 s_clock = 0;
QHash<FileKey, quint64> s_synced;             // file or folder -> when it was last synced
QList<QPair<QByteArray, quint64>> s_arrivals; // folder that got a new file -> when
// A replaced file's name in tmp/ after an exchange -> the folder of the message it was, and when.
QHash<QByteArray, QPair<QByteArray, quint64>> s_exchanged;
QStringList s_faults;

template <typename F> F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool StatKey(const char* path, FileKey* key)
{
    struct stat st;
    if (::lstat(path, &st) != 0)
        return false;
    *key = FileKey(st.st_dev, st.st_ino);
    return true;
}

QByteArray Parent(const QByteArray& path)
{
    return path.left(path.lastIndexOf('/'));
}

bool InMessages(const QByteArray& path)
{
    const QByteArray parent = Parent(path);
    return parent.endsWith("/cur") || parent.endsWith("/new");
}

// Every folder that got a file must be synced by now.
void CheckArrivals(const QString& what)
{
    for (const auto& [folder, when] : std::as_const(s_arrivals))
    {
        FileKey key;
        if (StatKey(folder.constData(), &key) && s_synced.value(key, 0) < when)
            s_faults.append(QStringLiteral("%1 before %2 was synced").arg(what, QFile::decodeName(folder)));
    }
}

// A new file in a folder: written in tmp/, or moved from another folder.
bool Arrives(const QByteArray& from, const QByteArray& to)
{
    return InMessages(to) && (Parent(from).endsWith("/tmp") || Parent(Parent(from)) != Parent(Parent(to)));
}

void BeforeMove(const char* from, const char* to)
{
    const std::lock_guard<std::mutex> lock(s_traceMutex);
    if (!s_tracing)
        return;
    const QByteArray source(from);
    const QByteArray target(to);
    FileKey key;
    if (InMessages(target) && Parent(source).endsWith("/tmp") && StatKey(from, &key) &&
        s_synced.value(key, 0) == 0)
        s_faults.append(QStringLiteral("%1 was renamed into place unsynced").arg(QFile::decodeName(target)));
    if (s_batchTraced && !s_recordsDurable && InMessages(target))
        s_faults.append(QStringLiteral("%1 was renamed before its batch's records were durable")
                            .arg(QFile::decodeName(target)));
    if (InMessages(source) && !InMessages(target))
        CheckArrivals(QStringLiteral("%1 left its folder").arg(QFile::decodeName(source)));
}

void AfterMove(const char* from, const char* to)
{
    const std::lock_guard<std::mutex> lock(s_traceMutex);
    if (s_tracing && Arrives(QByteArray(from), QByteArray(to)))
        s_arrivals.append({Parent(QByteArray(to)), ++s_clock});
}

void Synced(int fd)
{
    const std::lock_guard<std::mutex> lock(s_traceMutex);
    struct stat st;
    if (s_tracing && ::fstat(fd, &st) == 0)
        s_synced.insert(FileKey(st.st_dev, st.st_ino), ++s_clock);
}
} // namespace

extern "C" int fsync(int fd)
{
    const int result = Next<int (*)(int)>("fsync")(fd);
    if (result == 0)
        Synced(fd);
    return result;
}

extern "C" int fdatasync(int fd)
{
    const int result = Next<int (*)(int)>("fdatasync")(fd);
    if (result == 0)
        Synced(fd);
    return result;
}

// A sync of the whole file system: every file of the traced store that was there when it began is
// durable.
QString s_traceRoot;

extern "C" int syncfs(int fd)
{
    QList<FileKey> there;
    {
        const std::lock_guard<std::mutex> lock(s_traceMutex);
        if (s_tracing && !s_traceRoot.isEmpty())
        {
            QDirIterator it(s_traceRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
            {
                FileKey key;
                if (StatKey(QFile::encodeName(it.next()).constData(), &key))
                    there.append(key);
            }
        }
    }
    const int result = Next<int (*)(int)>("syncfs")(fd);
    const std::lock_guard<std::mutex> lock(s_traceMutex);
    if (result == 0 && s_tracing)
    {
        for (const FileKey& key : std::as_const(there))
            s_synced.insert(key, ++s_clock);
    }
    return result;
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    BeforeMove(from, to);
    const int result = Next<int (*)(const char*, const char*)>("rename")(from, to);
    if (result == 0)
        AfterMove(from, to);
    return result;
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) noexcept
{
    if (fromDir == AT_FDCWD && toDir == AT_FDCWD)
        BeforeMove(from, to);
    const int result = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
        fromDir, from, toDir, to, flags);
    if (result == 0 && fromDir == AT_FDCWD && toDir == AT_FDCWD)
    {
        AfterMove(from, to);
        const std::lock_guard<std::mutex> lock(s_traceMutex);
        if (s_tracing && (flags & RENAME_EXCHANGE) != 0 && InMessages(QByteArray(to)))
            s_exchanged.insert(QByteArray(from), {Parent(QByteArray(to)), ++s_clock});
    }
    return result;
}

extern "C" int link(const char* from, const char* to) noexcept
{
    BeforeMove(from, to);
    const int result = Next<int (*)(const char*, const char*)>("link")(from, to);
    if (result == 0)
        AfterMove(from, to);
    return result;
}

extern "C" int unlink(const char* path) noexcept
{
    {
        const std::lock_guard<std::mutex> lock(s_traceMutex);
        if (s_tracing && InMessages(QByteArray(path)))
            CheckArrivals(QStringLiteral("%1 was removed").arg(QFile::decodeName(QByteArray(path))));
        // The replaced content may go only once the name that now holds the new one is durable.
        const auto exchanged = s_exchanged.constFind(QByteArray(path));
        FileKey key;
        if (s_tracing && exchanged != s_exchanged.constEnd() &&
            (!StatKey(exchanged->first.constData(), &key) || s_synced.value(key, 0) < exchanged->second))
            s_faults.append(
                QStringLiteral("%1 was removed before %2 was synced")
                    .arg(QFile::decodeName(QByteArray(path)), QFile::decodeName(exchanged->first)));
    }
    return Next<int (*)(const char*)>("unlink")(path);
}

namespace
{
const QString kInbox = QStringLiteral(".");
const QString kOriginalId = QStringLiteral("1600000000.M1P1.host");
const ST_BACKEND_HEADER kFlagField{"X-Message-Flag", "This message is duplicate"};

// A flush's renames run on a thread of their own: steps come from two threads.
std::atomic<int> s_stepsLeft = -1;

void KillAtStep(const char*)
{
    int left = s_stepsLeft.load();
    while (left >= 0 && !s_stepsLeft.compare_exchange_weak(left, left - 1))
    {
    }
    if (left == 0)
        ::raise(SIGKILL);
}

QByteArray Rewritten(const QByteArray& original)
{
    const qsizetype end = original.indexOf("\n\n") + 1;
    return original.left(end) + "X-Message-Flag: This message is duplicate\n" + original.mid(end);
}

// Four messages in two folders (one unread in new/), and a folder for copies.
struct ST_BATCH_FIXTURE
{
    QStringList Folders;
    QStringList Ids;
    QList<QByteArray> Originals;

    bool Make(const QString& root)
    {
        if (!MakeMaildir(root) || !MakeMaildir(root + QStringLiteral("/Work")) ||
            !MakeMaildir(root + QStringLiteral("/Target")))
            return false;
        const char* names[] = {"1600000001.M1P1.host", "1600000002.M1P1.host", "1600000003.M1P1.host",
                               "1600000004.M1P1.host"};
        for (int i = 0; i < 4; ++i)
        {
            Folders.append(i % 2 == 0 ? kInbox : QStringLiteral("Work"));
            Ids.append(QLatin1String(names[i]));
            Originals.append(SampleMessage("batched " + QByteArray::number(i)));
            const QString dir = root + (i % 2 == 0 ? QString() : QStringLiteral("/Work"));
            const QString file = i == 2 ? dir + "/new/" + Ids[i] : dir + "/cur/" + Ids[i] + ":2,";
            if (!WriteFile(file, Originals[i], 1600000000 + i))
                return false;
        }
        return true;
    }

    // Every message rewritten and flagged, the first one copied after its rewrite, in batches of
    // at most three messages; ahead, the inbox's rewrites are written ahead.
    void Run(CMaildirStore& store, const ST_WRITE_BATCH& limits, bool ahead = false) const
    {
        store.StartBatch(limits);
        if (ahead)
            store.RewriteAhead(kInbox, {Ids[0], Ids[2]}, {kFlagField});
        for (int i = 0; i < Ids.size(); ++i)
        {
            store.SetHeaders(Folders[i], Ids[i], {{"X-Message-Flag", "This message is duplicate"}});
            store.SetFlags(Folders[i], Ids[i], true, true);
        }
        store.CopyMessage(Folders[0], Ids[0], QStringLiteral("Target"));
        store.EndBatch();
    }
};

// A small ext4 file system on a loop device whose image lives in a tmpfs of its own. Once the
// tmpfs is filled, every block the file system writes where it never wrote before fails on its way
// to the device, as on a disk that went bad (its blocks are the tmpfs's pages, so that no new block
// shares a page written before); emptied again, writes go through. Mounting needs root.
struct ST_FAILING_DISK
{
    QTemporaryDir Base;
    QString Tmpfs;
    QString Mount;
    bool TmpfsMounted = false;
    bool Mounted = false;

    static bool Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    bool MountImage()
    {
        Mounted = Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop,errors=continue"),
                                                Tmpfs + QStringLiteral("/disk.img"), Mount});
        return Mounted;
    }

    bool Make()
    {
        if (!IsolateMounts())
            return false;
        Tmpfs = Base.path() + QStringLiteral("/tmpfs");
        Mount = Base.path() + QStringLiteral("/mnt");
        if (!QDir().mkpath(Tmpfs) || !QDir().mkpath(Mount))
            return false;
        TmpfsMounted =
            Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=16M"), QStringLiteral("tmpfs"), Tmpfs});
        const QString image = Tmpfs + QStringLiteral("/disk.img");
        return TmpfsMounted &&
               Run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("64M"), image}) &&
               Run(QStringLiteral("mkfs.ext4"),
                   {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("4096"), QStringLiteral("-O"),
                    QStringLiteral("^has_journal"), QStringLiteral("-E"), QStringLiteral("nodiscard"),
                    image}) &&
               MountImage();
    }

    // Fills the tmpfs: from now on the file system's writes fail.
    bool Fill()
    {
        QFile fill(Tmpfs + QStringLiteral("/fill"));
        if (!fill.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(1 << 16, 'x');
        while (fill.write(block) == block.size())
        {
        }
        fill.close();
        return QFileInfo(fill).size() > 0;
    }

    bool Empty() { return QFile::remove(Tmpfs + QStringLiteral("/fill")); }

    // Mounted afresh: what the file system holds is read from its device again.
    bool Remount()
    {
        Mounted = !Run(QStringLiteral("umount"), {Mount});
        return !Mounted && MountImage();
    }

    ~ST_FAILING_DISK()
    {
        if (Mounted)
            Run(QStringLiteral("umount"), {QStringLiteral("-l"), Mount});
        if (TmpfsMounted)
            Run(QStringLiteral("umount"), {QStringLiteral("-l"), Tmpfs});
    }
};

ST_WRITE_BATCH SmallBatch()
{
    ST_WRITE_BATCH batch;
    batch.MaxMessages = 3;
    return batch;
}
} // namespace

class tst_MaildirCrashSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWrite_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("far"); // the target folder lies on another file system
        const QList<QPair<const char*, QStringList>> table = {
            {"add", {"tmp-written", "tmp-synced", "renamed"}},
            {"headers", {"tmp-written", "tmp-synced", "renamed"}},
            // Megabytes of body, copied from the old file to the new one a piece at a time.
            {"large headers", {"tmp-written", "tmp-synced", "renamed"}},
            {"large copy", {"tmp-written", "tmp-synced", "renamed"}},
            {"flags", {"renamed"}},
            {"copy", {"tmp-written", "tmp-synced", "renamed"}},
            {"move", {"renamed"}},
            {"move far", {"tmp-written", "tmp-synced", "renamed", "copied"}},
            {"trash", {"renamed"}},
        };
        for (const auto& [operation, steps] : table)
        {
            for (const QString& step : steps)
            {
                QTest::newRow(qPrintable(QStringLiteral("%1 at %2").arg(QLatin1String(operation), step)))
                    << QString::fromLatin1(operation) << step << (QByteArray(operation) == "move far");
            }
        }
    }

    void killedWrite()
    {
        QFETCH(QString, operation);
        QFETCH(QString, step);
        QFETCH(bool, far);
        const bool large = operation.startsWith(QLatin1String("large "));
        if (large)
            operation = operation.mid(6);

        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        std::optional<CScratchMount> farMount;
        if (far)
        {
            farMount.emplace(dir.path() + QStringLiteral("/Target"));
            if (!farMount->IsMounted())
                QSKIP("needs the right to mount a file system");
        }
        QVERIFY(MakeMaildir(dir.path() + QStringLiteral("/Target")));
        QByteArray original = Fixture("received.eml");
        QVERIFY(original.size() > 100);
        if (large)
        {
            const QByteArray line = QByteArray(70, 'z') + "\r\n";
            original.reserve(original.size() + 3 * 1024 * 1024);
            while (original.size() < 3 * 1024 * 1024)
                original += line;
        }
        QVERIFY(WriteFile(dir.path() + "/cur/" + kOriginalId + ":2,S", original, 1600000000));
        const QByteArray added = SampleMessage("added", "\r\n");

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
        {
            const QByteArray stopAt = step.toLatin1();
            s_stopAt = stopAt.constData();
            CMaildirStore::SetStepHook(StopHere);
            try
            {
                CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
                if (operation == QLatin1String("add"))
                    store.AddMessage(kInbox, added, false, false);
                else if (operation == QLatin1String("headers"))
                    store.SetHeaders(kInbox, kOriginalId, {{"X-Message-Flag", "This message is duplicate"}});
                else if (operation == QLatin1String("flags"))
                    store.SetFlags(kInbox, kOriginalId, true, true);
                else if (operation == QLatin1String("copy"))
                    store.CopyMessage(kInbox, kOriginalId, QStringLiteral("Target"));
                else if (operation.startsWith(QLatin1String("move")))
                    store.MoveMessage(kInbox, kOriginalId, QStringLiteral("Target"));
                else if (operation == QLatin1String("trash"))
                    store.MoveMessage(kInbox, kOriginalId, store.DeletedItemsFolderId(true));
            }
            catch (...)
            {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the write never reached that step");

        // Every message file is complete: the original, the rewritten original, or the new message.
        const QByteArray rewritten = original.left(original.indexOf("\n\n") + 1) +
                                     "X-Message-Flag: This message is duplicate\n" +
                                     original.mid(original.indexOf("\n\n") + 1);
        const QMap<QString, QByteArray> files = MessageFiles(dir.path());
        bool originalSeen = false;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
        {
            QVERIFY2(it.value() == original || it.value() == rewritten || it.value() == added,
                     qPrintable(QStringLiteral("half-written: ") + it.key()));
            originalSeen = originalSeen || it.value() == original || it.value() == rewritten;
        }
        QVERIFY2(originalSeen, "the original is lost");

        // A fresh store reads everything that is there, and the interrupted write can be done now.
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        const QList<ST_BACKEND_MESSAGE> inbox = store.ListMessages(kInbox);
        for (const QString& folder : store.ChildFolderIds(store.RootFolderId()))
        {
            for (const ST_BACKEND_MESSAGE& m : store.ListMessages(folder))
                QCOMPARE(store.ReadMessage(folder, m.Id).size(), m.Size);
        }
        if (operation == QLatin1String("headers"))
        {
            store.SetHeaders(kInbox, kOriginalId, {{"X-Message-Flag", "This message is duplicate"}});
            QCOMPARE(store.ReadMessage(kInbox, kOriginalId), rewritten);
            QCOMPARE(store.ListMessages(kInbox).size(), 1);
        }
    }

    // Each write, traced: nothing reaches cur/ or new/ unsynced, and what arrived is durable before
    // anything leaves and when the call returns (a rewrite replaces in place and needs no folder sync).
    void syncedBeforeRename_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char* operation : {"add", "headers", "copy", "move by copy", "trash"})
            QTest::newRow(operation) << QString::fromLatin1(operation);
    }
    void syncedBeforeRename()
    {
        QFETCH(QString, operation);
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        QVERIFY(MakeMaildir(dir.path() + QStringLiteral("/Target")));
        QVERIFY(
            WriteFile(dir.path() + "/cur/" + kOriginalId + ":2,S", SampleMessage("original"), 1600000000));
        // The target holds a message of the same id, so that the move copies.
        QVERIFY(WriteFile(dir.path() + "/Target/cur/" + kOriginalId + ":2,", SampleMessage("namesake")));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        store.ListMessages(kInbox);
        const QString trash =
            operation == QLatin1String("trash") ? store.DeletedItemsFolderId(true) : QString();

        s_synced.clear();
        s_arrivals.clear();
        s_faults.clear();
        s_tracing = true;
        if (operation == QLatin1String("add"))
            store.AddMessage(kInbox, SampleMessage("added"), false, false);
        else if (operation == QLatin1String("headers"))
            store.SetHeaders(kInbox, kOriginalId, {{"X-Message-Flag", "This message is duplicate"}});
        else if (operation == QLatin1String("copy"))
            store.CopyMessage(kInbox, kOriginalId, QStringLiteral("Target"));
        else if (operation == QLatin1String("move by copy"))
            QVERIFY(store.MoveMessage(kInbox, kOriginalId, QStringLiteral("Target")) != kOriginalId);
        else
            store.MoveMessage(kInbox, kOriginalId, trash);
        if (operation != QLatin1String("headers"))
            CheckArrivals(QStringLiteral("the call returned"));
        s_tracing = false;
        QVERIFY2(s_faults.isEmpty(), qPrintable(s_faults.join(QLatin1Char('\n'))));
        QVERIFY2(operation == QLatin1String("headers") || !s_arrivals.isEmpty(), "no arrival was traced");
    }

    void killedBatch_data()
    {
        QTest::addColumn<bool>("ahead");
        QTest::addColumn<bool>("exchange"); // the file system can exchange two names
        QTest::newRow("as asked") << false << true;
        QTest::newRow("written ahead") << true << true;
        QTest::newRow("no exchange") << false << false;
    }

    void cleanup() { CMaildirStore::RefuseRenameExchange(false); }

    // A batch of rewrites, flag changes and a copy over two folders, killed at every step of every
    // flush (with rewrites written ahead: while threads of the store write them): each message is
    // there once, whole (as it was or as rewritten), the copy at most once and whole; a fresh store
    // reads everything and the work can be done again to the end.
    void killedBatch()
    {
        QFETCH(bool, ahead);
        QFETCH(bool, exchange);
        CMaildirStore::RefuseRenameExchange(!exchange);
        bool finished = false;
        int kills = 0;
        for (int step = 0; step < 200 && !finished; ++step)
        {
            QTemporaryDir dir;
            ST_BATCH_FIXTURE fixture;
            QVERIFY(fixture.Make(dir.path()));
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0)
            {
                s_stepsLeft = step;
                CMaildirStore::SetStepHook(KillAtStep);
                try
                {
                    CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
                    fixture.Run(store, SmallBatch(), ahead);
                }
                catch (...)
                {
                    ::_exit(3);
                }
                ::_exit(0);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            finished = WIFEXITED(status);
            QVERIFY2(finished ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL,
                     qPrintable(QStringLiteral("step %1: the batch failed").arg(step)));
            kills += finished ? 0 : 1;

            const QString at = QStringLiteral("killed at step %1: ").arg(step);
            const QMap<QString, QByteArray> files = MessageFiles(dir.path());
            QList<int> found(fixture.Ids.size(), 0);
            int copies = 0;
            for (auto it = files.cbegin(); it != files.cend(); ++it)
            {
                if (it.key().startsWith(QLatin1String("Target/")))
                {
                    QVERIFY2(it.value() == Rewritten(fixture.Originals[0]),
                             qPrintable(at + QStringLiteral("the copy is not the rewritten message")));
                    ++copies;
                    continue;
                }
                const int i = [&]
                {
                    for (int k = 0; k < fixture.Ids.size(); ++k)
                    {
                        if (it.value() == fixture.Originals[k] ||
                            it.value() == Rewritten(fixture.Originals[k]))
                            return k;
                    }
                    return -1;
                }();
                QVERIFY2(i >= 0, qPrintable(at + QStringLiteral("half-written: ") + it.key()));
                ++found[i];
            }
            for (int i = 0; i < found.size(); ++i)
                QVERIFY2(
                    found[i] == 1,
                    qPrintable(at + QStringLiteral("message %1 is there %2 times").arg(i).arg(found[i])));
            QVERIFY2(copies <= 1, qPrintable(at + QStringLiteral("the copy is there twice")));
            if (finished)
                QCOMPARE(copies, 1);

            // A fresh store reads everything, and the changes can be made to the end.
            CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
            for (const QString& folder : {kInbox, QStringLiteral("Work"), QStringLiteral("Target")})
            {
                for (const ST_BACKEND_MESSAGE& m : store.ListMessages(folder))
                    QCOMPARE(store.ReadMessage(folder, m.Id).size(), m.Size);
            }
            for (int i = 0; i < fixture.Ids.size(); ++i)
            {
                store.SetHeaders(fixture.Folders[i], fixture.Ids[i],
                                 {{"X-Message-Flag", "This message is duplicate"}});
                store.SetFlags(fixture.Folders[i], fixture.Ids[i], true, true);
                QCOMPARE(store.ReadMessage(fixture.Folders[i], fixture.Ids[i]),
                         Rewritten(fixture.Originals[i]));
                const ST_BACKEND_MESSAGE info = store.MessageInfo(fixture.Folders[i], fixture.Ids[i]);
                QVERIFY(info.Seen && info.Flagged);
            }
        }
        QVERIFY2(finished, "the batch never ran to its end");
        QVERIFY(kills > 10);
    }

    void batchSyncedBeforeRename_data() { killedBatch_data(); }

    // The same batch, traced: no file reaches cur/ or new/ unsynced or before the batch's owner made
    // its records durable, every folder that got a file is synced when the batch ends, and reads in
    // the open batch see its changes.
    void batchSyncedBeforeRename()
    {
        QFETCH(bool, ahead);
        QFETCH(bool, exchange);
        CMaildirStore::RefuseRenameExchange(!exchange);
        QTemporaryDir dir;
        ST_BATCH_FIXTURE fixture;
        QVERIFY(fixture.Make(dir.path()));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        int flushes = 0;
        ST_WRITE_BATCH batch = SmallBatch();
        batch.BeforeApply = [&]
        {
            s_recordsDurable = true;
            ++flushes;
        };
        batch.AfterApply = [](const QList<ST_BATCH_FAILURE>& failures)
        {
            s_recordsDurable = false;
            for (const ST_BATCH_FAILURE& failure : failures)
                s_faults.append(failure.Error);
        };

        s_synced.clear();
        s_arrivals.clear();
        s_faults.clear();
        s_recordsDurable = false;
        s_traceRoot = dir.path();
        s_tracing = true;
        s_batchTraced = true;
        fixture.Run(store, batch, ahead);
        CheckArrivals(QStringLiteral("the batch ended"));
        s_tracing = false;
        s_batchTraced = false;
        s_traceRoot.clear();
        QVERIFY2(s_faults.isEmpty(), qPrintable(s_faults.join(QLatin1Char('\n'))));
        QCOMPARE(flushes, 2);
        QVERIFY(!s_arrivals.isEmpty());
        for (int i = 0; i < fixture.Ids.size(); ++i)
            QCOMPARE(store.ReadMessage(fixture.Folders[i], fixture.Ids[i]), Rewritten(fixture.Originals[i]));
    }

    void journalTellsEachFlushItsOwnChanges_data()
    {
        QTest::addColumn<int>("perBatch");
        QTest::newRow("two flushes") << 2;
        QTest::newRow("a flush per change, two under way at once") << 1;
    }

    // A full batch is put in place while the next one gathers: the journal tells a change done only
    // after its own flush, never with the flush before it, and a change of the later batch that
    // fails has no "done" record.
    void journalTellsEachFlushItsOwnChanges()
    {
        QFETCH(int, perBatch);
        QTemporaryDir state;
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        QTemporaryDir dir;
        ST_BATCH_FIXTURE fixture;
        QVERIFY(fixture.Make(dir.path()));
        QString error;
        const std::shared_ptr<CRunJournal> journal = CRunJournal::Create(QStringLiteral("T"), {}, &error);
        QVERIFY2(journal, qPrintable(error));
        const auto dones = [&journal]
        {
            // What was asked for so far, as the file holds it.
            journal->Sync();
            QStringList items;
            for (const QJsonObject& record : JournalRecords(journal->Id()))
            {
                if (record.value(QStringLiteral("type")).toString() == QLatin1String("done"))
                    items.append(record.value(QStringLiteral("item")).toString());
            }
            return items;
        };
        CJournalledStore store(
            std::make_unique<CMaildirStore>(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested),
            journal);
        ST_WRITE_BATCH batch;
        batch.MaxMessages = perBatch;
        QList<QStringList> doneAtFlush;
        batch.BeforeApply = [&] { doneAtFlush.append(dones()); };
        QVERIFY(store.StartBatch(batch));
        for (int i = 0; i < fixture.Ids.size(); ++i)
            store.SetHeaders(fixture.Folders[i], fixture.Ids[i], {kFlagField});
        // Another program renames the last message before its flush.
        const QString work = dir.path() + QStringLiteral("/Work/cur/");
        QVERIFY(QFile::rename(work + fixture.Ids[3] + ":2,", work + fixture.Ids[3] + ":2,R"));
        store.EndBatch();
        const QStringList done = dones();
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(doneAtFlush.size(), int(fixture.Ids.size()) / perBatch);
        // The flushes before one may still be under way when it begins: at most theirs are done.
        for (int flush = 0; flush < doneAtFlush.size(); ++flush)
        {
            for (const QString& id : std::as_const(doneAtFlush[flush]))
                QVERIFY2(fixture.Ids.indexOf(id) < flush * perBatch, qPrintable(id));
        }
        QCOMPARE(done, (QStringList{fixture.Ids[0], fixture.Ids[1], fixture.Ids[2]}));
    }

    // The journal's file fails between the changes and their flush (its records are written after
    // the changes were asked for): nothing of the batch is put in place, every change is told failed,
    // and no new file is left behind.
    void journalThatFailsBeforeTheFlushChangesNothing()
    {
        QTemporaryDir state;
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        QTemporaryDir dir;
        ST_BATCH_FIXTURE fixture;
        QVERIFY(fixture.Make(dir.path()));
        QString error;
        const std::shared_ptr<CRunJournal> journal = CRunJournal::Create(QStringLiteral("T"), {}, &error);
        qunsetenv("XDG_STATE_HOME");
        QVERIFY2(journal, qPrintable(error));
        // From now on no write through the journal's descriptor goes through, while a sync of it
        // still succeeds: it reads a file beside the messages.
        const QString journalName = QLatin1Char('/') + journal->Id() + QStringLiteral(".jsonl");
        int journalFd = -1;
        for (const QString& fd :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System))
        {
            if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd).endsWith(journalName))
                journalFd = fd.toInt();
        }
        QVERIFY(journalFd >= 0);
        QVERIFY(WriteFile(dir.path() + QStringLiteral("/read-only"), "x"));
        const int readOnly = ::open(QFile::encodeName(dir.path() + QStringLiteral("/read-only")).constData(),
                                    O_RDONLY | O_CLOEXEC);
        QVERIFY(readOnly >= 0);
        QCOMPARE(::dup2(readOnly, journalFd), journalFd);
        ::close(readOnly);
        const QMap<QString, QByteArray> before = MessageFiles(dir.path());
        QStringList failed;
        bool threw = false;
        {
            CJournalledStore store(std::make_unique<CMaildirStore>(QStringLiteral("S"), dir.path(),
                                                                   CMaildirStore::ELayout::Nested),
                                   journal);
            ST_WRITE_BATCH batch;
            batch.AfterApply = [&failed](const QList<ST_BATCH_FAILURE>& failures)
            {
                for (const ST_BATCH_FAILURE& failure : failures)
                    failed.append(failure.MessageId);
            };
            QVERIFY(store.StartBatch(batch));
            for (int i = 0; i < fixture.Ids.size(); ++i)
            {
                store.SetHeaders(fixture.Folders[i], fixture.Ids[i], {kFlagField});
                store.SetFlags(fixture.Folders[i], fixture.Ids[i], true, true);
            }
            try
            {
                store.EndBatch();
            }
            catch (const CStoreError&)
            {
                threw = true;
            }
        }
        QVERIFY(threw);
        failed.sort();
        QStringList ids = fixture.Ids;
        ids.sort();
        QCOMPARE(failed, ids);
        QCOMPARE(MessageFiles(dir.path()), before);
        for (const QString& folder : {QString(), QStringLiteral("/Work"), QStringLiteral("/Target")})
            QCOMPARE(Names(dir.path() + folder, "tmp"), QStringList());
    }

    // A batch of many rewrites hands the replaced files over while it still renames the rest: none
    // of them is removed before the folder of its message is synced, and none is left behind.
    void replacedFilesGoAfterTheirFolderIsSynced()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        QStringList ids;
        QList<QByteArray> originals;
        for (int i = 0; i < 300; ++i)
        {
            ids.append(QStringLiteral("16000%1.M1P1.host").arg(i, 5, 10, QLatin1Char('0')));
            originals.append(SampleMessage("many " + QByteArray::number(i)));
            QVERIFY(WriteFile(dir.path() + "/cur/" + ids[i] + ":2,", originals[i], 1600000000 + i));
        }
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        s_synced.clear();
        s_arrivals.clear();
        s_exchanged.clear();
        s_faults.clear();
        s_traceRoot = dir.path();
        s_tracing = true;
        store.StartBatch(ST_WRITE_BATCH());
        for (const QString& id : std::as_const(ids))
        {
            store.SetHeaders(kInbox, id, {kFlagField});
            store.SetFlags(kInbox, id, true, true);
        }
        store.EndBatch();
        s_tracing = false;
        s_traceRoot.clear();
        QVERIFY2(s_faults.isEmpty(), qPrintable(s_faults.join(QLatin1Char('\n'))));
        QCOMPARE(s_exchanged.size(), ids.size());
        QCOMPARE(Names(dir.path(), "tmp"), QStringList());
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(ReadFile(dir.path() + "/cur/" + ids[i] + ":2,FS"), Rewritten(originals[i]));
    }

    // The disk fails while a batch's new files are written back, and another sync is told of it
    // first (another program's, or one through a descriptor that knew of the files): a sync begun
    // afterwards through a fresh descriptor would report nothing. The batch still learns that its
    // files are not durable, and changes nothing; after the disk is read afresh, every message is
    // there whole.
    void writeBackErrorThatAnotherSyncSawFirst()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a file system that can be made to fail needs root");
        ST_FAILING_DISK disk;
        if (!disk.Make())
            QSKIP("no loop device or tmpfs to make a failing disk with");
        const QString root = disk.Mount + QStringLiteral("/mail");
        ST_BATCH_FIXTURE fixture;
        QVERIFY(fixture.Make(root));
        ::sync();
        QStringList failed; // the changes reported as not made, by message
        QString copy;
        {
            CMaildirStore store(QStringLiteral("S"), root, CMaildirStore::ELayout::Nested);
            ST_WRITE_BATCH batch;
            batch.AfterApply = [&failed](const QList<ST_BATCH_FAILURE>& failures)
            {
                for (const ST_BATCH_FAILURE& failure : failures)
                    failed.append(failure.MessageId);
            };
            store.StartBatch(batch);
            QVERIFY(disk.Fill());
            // Written ahead on the store's threads, and in the batch itself: a rewrite and a copy.
            store.RewriteAhead(kInbox, {fixture.Ids[0], fixture.Ids[2]}, {kFlagField});
            QElapsedTimer waited;
            waited.start();
            while (Names(root, "tmp").size() < 2 && waited.elapsed() < 20000)
                QThread::msleep(5);
            QCOMPARE(Names(root, "tmp").size(), 2);
            store.SetHeaders(fixture.Folders[1], fixture.Ids[1], {kFlagField});
            copy = store.CopyMessage(fixture.Folders[3], fixture.Ids[3], QStringLiteral("Target"));

            const auto syncThroughNew = [&root]
            {
                const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
                const int result = fd >= 0 ? ::syncfs(fd) : -2;
                if (fd >= 0)
                    ::close(fd);
                return result;
            };
            if (syncThroughNew() == 0)
                QSKIP("the filled tmpfs did not make the writes fail");
            QCOMPARE(syncThroughNew(), 0); // the error is told once
            QVERIFY(disk.Empty());

            for (const int i : {0, 2})
                store.SetHeaders(fixture.Folders[i], fixture.Ids[i], {kFlagField});
            store.EndBatch();
        }
        QVERIFY(disk.Remount());
        // Every message whole: rewritten where its change was made, as it was where it was reported
        // as not made; the copy whole where it was made. The disk did fail some of them.
        const QMap<QString, QByteArray> files = MessageFiles(root);
        for (int i = 0; i < fixture.Ids.size(); ++i)
        {
            const QString folder = fixture.Folders[i] == kInbox ? QString() : fixture.Folders[i] + '/';
            const QString name =
                folder + (i == 2 ? "new/" + fixture.Ids[i] : "cur/" + fixture.Ids[i] + ":2,");
            const bool made = i != 3 && !failed.contains(fixture.Ids[i]);
            QVERIFY2(files.value(name) == (made ? Rewritten(fixture.Originals[i]) : fixture.Originals[i]),
                     qPrintable(name));
        }
        const bool copied = !failed.contains(copy);
        QCOMPARE(files.size(), fixture.Ids.size() + (copied ? 1 : 0));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
        {
            if (it.key().startsWith(QLatin1String("Target/")))
                QCOMPARE(it.value(), fixture.Originals[3]);
        }
        QVERIFY(!failed.isEmpty());
    }

    // In an open batch the store answers with the changes made: content, size, flags, the header
    // block, a copy; nothing of them is on disk until the flush.
    void openBatchReadsItsChanges()
    {
        QTemporaryDir dir;
        ST_BATCH_FIXTURE fixture;
        QVERIFY(fixture.Make(dir.path()));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        const QMap<QString, QByteArray> before = MessageFiles(dir.path());
        store.StartBatch(ST_WRITE_BATCH());
        const QString work = QStringLiteral("Work");
        const QString id = fixture.Ids[2]; // unread, in new/
        store.SetHeaders(kInbox, id, {{"X-Message-Flag", "This message is duplicate"}});
        store.SetFlags(kInbox, id, true, false);
        const QByteArray rewritten = Rewritten(fixture.Originals[2]);
        QCOMPARE(store.ReadMessage(kInbox, id), rewritten);
        QCOMPARE(store.ReadHeaderBlock(kInbox, id), rewritten.left(rewritten.indexOf("\n\n") + 1));
        ST_BACKEND_MESSAGE info = store.MessageInfo(kInbox, id);
        QCOMPARE(info.Size, qint64(rewritten.size()));
        QVERIFY(info.Seen && !info.Flagged);
        const QString copy = store.CopyMessage(kInbox, id, work);
        QCOMPARE(store.ReadMessage(work, copy), rewritten);
        QVERIFY(store.MessageInfo(work, copy).Seen);
        QCOMPARE(MessageFiles(dir.path()), before);

        // A listing of a folder with waiting changes shows them made.
        const QList<ST_BACKEND_MESSAGE> listed = store.ListMessages(work);
        QCOMPARE(listed.size(), 3);
        QVERIFY(MessageFiles(dir.path()) != before);
        store.EndBatch();
        CMaildirStore fresh(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        QCOMPARE(fresh.ReadMessage(kInbox, id), rewritten);
        info = fresh.MessageInfo(kInbox, id);
        QVERIFY(info.Seen && !info.Flagged);
        QCOMPARE(fresh.ReadMessage(work, copy), rewritten);
        QCOMPARE(Names(dir.path(), "new"), QStringList());
    }

    // Rewrites written ahead leave the store as the rewrites made one by one leave it: the same
    // names, bytes, times and modes; nothing written ahead stays in tmp/, not even for a message
    // whose rewrite was never asked for.
    void rewriteAheadWritesWhatTheRewriteWrites()
    {
        QList<QStringList> trees;
        for (const bool ahead : {false, true})
        {
            QTemporaryDir dir;
            ST_BATCH_FIXTURE fixture;
            QVERIFY(fixture.Make(dir.path()));
            {
                CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
                store.StartBatch(SmallBatch());
                if (ahead)
                    store.RewriteAhead(QStringLiteral("Work"), {fixture.Ids[1], fixture.Ids[3]},
                                       {kFlagField});
                for (int i = 0; i < 3; ++i)
                {
                    store.SetHeaders(fixture.Folders[i], fixture.Ids[i], {kFlagField});
                    store.SetFlags(fixture.Folders[i], fixture.Ids[i], true, false);
                }
                store.EndBatch();
            }
            QStringList tree;
            QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
            {
                const QString path = it.next();
                const QFileInfo info(path);
                tree.append(QStringLiteral("%1 %2 %3 %4")
                                .arg(QDir(dir.path()).relativeFilePath(path))
                                .arg(QString::fromLatin1(CSha256::HexOf(ReadFile(path))))
                                .arg(info.lastModified().toMSecsSinceEpoch())
                                .arg(int(info.permissions())));
            }
            tree.sort();
            trees.append(tree);
            QCOMPARE(Names(dir.path() + QStringLiteral("/Work"), "tmp"), QStringList());
            QCOMPARE(ReadFile(dir.path() + "/Work/cur/" + fixture.Ids[1] + ":2,S"),
                     Rewritten(fixture.Originals[1]));
        }
        QCOMPARE(trees[1], trees[0]);
    }

    // A message whose file another program replaced after its rewrite was written ahead is refused
    // as the rewrite itself refuses it, and the replacement stays as it is; what the store knows of a
    // message read ahead is what the message holds.
    void rewriteAheadOfAReplacedFile()
    {
        QTemporaryDir dir;
        ST_BATCH_FIXTURE fixture;
        QVERIFY(fixture.Make(dir.path()));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        store.StartBatch(ST_WRITE_BATCH());
        store.RewriteAhead(kInbox, {fixture.Ids[0], fixture.Ids[2]}, {kFlagField});
        // Both written ahead (the test cannot ask the threads; it sees their files).
        QElapsedTimer waited;
        waited.start();
        while (Names(dir.path(), "tmp").size() < 2 && waited.elapsed() < 20000)
            QThread::msleep(5);
        QCOMPARE(Names(dir.path(), "tmp").size(), 2);

        const QString replaced = dir.path() + "/cur/" + fixture.Ids[0] + ":2,";
        const QByteArray replacement = SampleMessage("put in its place");
        QVERIFY(QFile::remove(replaced));
        QVERIFY(WriteFile(replaced, replacement, 1600000000));

        qint64 size = 0;
        QString sha256;
        QByteArray block;
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.MessageInfo(kInbox, fixture.Ids[0]));
        QVERIFY(!store.KnownContent(kInbox, fixture.Ids[0], &size, &sha256, &block));
        QVERIFY(store.KnownContent(kInbox, fixture.Ids[2], &size, &sha256, &block));
        const QByteArray& original = fixture.Originals[2];
        QCOMPARE(size, qint64(original.size()));
        QCOMPARE(sha256, QString::fromLatin1(CSha256::HexOf(original)));
        QCOMPARE(block, original.left(original.indexOf("\n\n") + 1));

        QVERIFY_THROWS_EXCEPTION(CStoreError, store.SetHeaders(kInbox, fixture.Ids[0], {kFlagField}));
        store.SetHeaders(kInbox, fixture.Ids[2], {kFlagField});
        store.EndBatch();
        QCOMPARE(ReadFile(replaced), replacement);
        QCOMPARE(ReadFile(dir.path() + "/new/" + fixture.Ids[2]), Rewritten(original));
        QCOMPARE(Names(dir.path(), "tmp"), QStringList());
    }
};

QTEST_APPLESS_MAIN(tst_MaildirCrashSafety)
#include "tst_MaildirCrashSafety.moc"
