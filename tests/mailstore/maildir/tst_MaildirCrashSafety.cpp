// Every write of the Maildir backend, killed between its steps: the original stays intact and no
// half-written file ever appears in cur/ or new/. A dropped fsync is invisible to a kill, so the
// file-system calls are traced as well: every file is synced before it is renamed into cur/ or new/,
// and a folder that got a file is synced before any file leaves a folder and before the call returns.

#include "MaildirTestTree.h"

#include "mailstore/maildir/CMaildirStore.h"

#include <QTemporaryDir>
#include <QTest>

#include <QHash>
#include <QPair>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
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

bool s_tracing = false;
quint64 s_clock = 0;
QHash<FileKey, quint64> s_synced;             // file or folder -> when it was last synced
QList<QPair<QByteArray, quint64>> s_arrivals; // folder that got a new file -> when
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
    if (!s_tracing)
        return;
    const QByteArray source(from);
    const QByteArray target(to);
    FileKey key;
    if (InMessages(target) && Parent(source).endsWith("/tmp") && StatKey(from, &key) &&
        s_synced.value(key, 0) == 0)
        s_faults.append(QStringLiteral("%1 was renamed into place unsynced").arg(QFile::decodeName(target)));
    if (InMessages(source) && !InMessages(target))
        CheckArrivals(QStringLiteral("%1 left its folder").arg(QFile::decodeName(source)));
}

void AfterMove(const char* from, const char* to)
{
    if (s_tracing && Arrives(QByteArray(from), QByteArray(to)))
        s_arrivals.append({Parent(QByteArray(to)), ++s_clock});
}

void Synced(int fd)
{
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
        AfterMove(from, to);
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
    if (s_tracing && InMessages(QByteArray(path)))
        CheckArrivals(QStringLiteral("%1 was removed").arg(QFile::decodeName(QByteArray(path))));
    return Next<int (*)(const char*)>("unlink")(path);
}

namespace
{
const QString kInbox = QStringLiteral(".");
const QString kOriginalId = QStringLiteral("1600000000.M1P1.host");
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
        const QByteArray original = Fixture("received.eml");
        QVERIFY(original.size() > 100);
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
};

QTEST_APPLESS_MAIN(tst_MaildirCrashSafety)
#include "tst_MaildirCrashSafety.moc"
