// Every write of the Maildir backend, killed between its steps: the original stays intact and no
// half-written file ever appears in cur/ or new/.

#include "MaildirTestTree.h"

#include "mailstore/maildir/CMaildirStore.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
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
};

QTEST_APPLESS_MAIN(tst_MaildirCrashSafety)
#include "tst_MaildirCrashSafety.moc"
