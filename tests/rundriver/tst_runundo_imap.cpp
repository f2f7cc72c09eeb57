// Runs that change an IMAP account on a throwaway Dovecot, taken back from their journals: afterwards
// the server holds the same messages in the same folders, with the same flags, keywords and internal
// dates, as before the run (the UIDs differ: a message put back is a new one to the server).

#include "engine/IRunReporter.h"
#include "mailstore/imap/CImapConnection.h"
#include "mailstore/imap/CImapStore.h"
#include "mailstore/journal/CJournalFile.h"
#include "mailstore/journal/CRunJournal.h"
#include "mailstore/journal/CRunUndo.h"
#include "run/CRunDriver.h"
#include "tasks/CTaskInfo.h"
#include "tests/support/CDovecotServer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
class CQuietReporter : public IRunReporter
{
public:
    int AddProgressRow(const QString&) override { return 0; }
    void SetProgressStatus(int, const QString&, RunColour) override {}
    void SetProgressCount(int, int, RunColour) override {}
    void SetProgressPercent(int) override {}
    void AddResultRow(const ST_RESULT_ROW&) override {}
};

QByteArray Mail(const char* subject, const char* body)
{
    return QByteArray("From: Ann Example <ann@example.org>\r\nTo: Bob Example <bob@example.org>\r\n"
                      "Date: Mon, 04 Mar 2024 10:00:00 +0000\r\nMessage-ID: <") +
           QByteArray(subject).replace(' ', '.') + "@example.org>\r\nSubject: " + subject + "\r\n\r\n" +
           body + "\r\n";
}

QDateTime Stored(int minute)
{
    return QDateTime(QDate(2024, 3, 4), QTime(12, 0), Qt::UTC).addSecs(60 * minute);
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

class TestRunUndoImap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void everyActionUndoneOnTheServer_data();
    void everyActionUndoneOnTheServer();
    void keptCopyGetsTheGroupsKeywords_data();
    void keptCopyGetsTheGroupsKeywords();
    void folderTheRunMadeThatHoldsMailStays();
    void headerRewriteCutShortIsUndone();
    void changeCutShortIsFinishedByTheNextRun_data();
    void changeCutShortIsFinishedByTheNextRun();
    void restoreWhoseAnswerWasLostIsNotMadeTwice();
    void writeCutOffWithTheConnectionIsUndone_data();
    void writeCutOffWithTheConnectionIsUndone();

private:
    ST_IMAP_ACCOUNT Account() const;
    CTaskInfo Task(int action) const;
    ST_RUN_OUTCOME Run(int action, bool mergeFlags = true);
    // Every message of the account as the server tells it (not through the store under test):
    // "folder|flags|internal date|content hash", sorted.
    QStringList Snapshot();
    // The folders of the account, sorted.
    QStringList Folders();
    // The flags of the messages of a folder with a subject, each sorted, in sorted order.
    QStringList FlagsOf(const QString& folder, const QString& subject);

    std::unique_ptr<CDovecotServer> m_server;
    std::unique_ptr<QTemporaryDir> m_tmp;
};

void TestRunUndoImap::initTestCase()
{
    std::signal(SIGPIPE, SIG_IGN);
    if (!CDovecotServer::IsInstalled())
    {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("Dovecot (/usr/sbin/dovecot) is not installed; scripts/setup installs it");
        QSKIP("Dovecot is not installed");
    }
}

ST_IMAP_ACCOUNT TestRunUndoImap::Account() const
{
    ST_IMAP_ACCOUNT account;
    account.StoreName = QStringLiteral("Work Mail");
    account.Host = QStringLiteral("localhost");
    account.Port = m_server->TlsPort();
    account.Security = QStringLiteral("tls");
    account.User = m_server->User();
    account.PasswordCommand = QStringLiteral("printf '%s\\n' '%1'").arg(m_server->Password());
    account.CaFile = m_server->CaFile();
    return account;
}

void TestRunUndoImap::init()
{
    m_server = std::make_unique<CDovecotServer>();
    QVERIFY2(m_server->Start(), qPrintable(m_server->Error()));
    m_tmp = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("state"))));
    const QByteArray profile =
        "[work]\nname=Work Mail\ntype=imap\nhost=localhost\nport=" + QByteArray::number(m_server->TlsPort()) +
        "\nsecurity=tls\nuser=" + m_server->User().toUtf8() + "\npassword-command=printf '%s\\n' '" +
        m_server->Password().toUtf8() + "'\nca-file=" + m_server->CaFile().toUtf8() + "\n";
    const QString profilePath = m_tmp->filePath(QStringLiteral("profile.ini"));
    QVERIFY(WriteFile(profilePath, profile));
    qputenv("QUORVEL_PROFILE", QFile::encodeName(profilePath));

    // The kept copy first, then duplicates in the states a user leaves them in, each stored at a time
    // of its own; a message of its own stays alone.
    CImapStore store(QStringLiteral("Work Mail"), Account());
    const QString work = store.CreateFolder(store.RootFolderId(), QStringLiteral("Work"));
    struct ST_SEED
    {
        const char* Folder;
        const char* Subject;
        bool Seen;
        bool Flagged;
        bool Answered;
        const char* Other;
    };
    const ST_SEED seeds[] = {
        {"INBOX", "Quarterly figures", true, false, false, "project"},
        {"INBOX", "Quarterly figures", false, false, false, "$Label1"},
        {"INBOX", "Quarterly figures", true, true, false, ""},
        {"Work", "Plan", true, false, false, ""},
        {"Work", "Plan", false, false, true, "$Forwarded \\Draft"},
        {"INBOX", "Alone", true, false, false, "later"},
    };
    int minute = 0;
    for (const ST_SEED& seed : seeds)
    {
        ST_BACKEND_MESSAGE state;
        state.Seen = seed.Seen;
        state.Flagged = seed.Flagged;
        state.Answered = seed.Answered;
        state.OtherFlags = QString::fromLatin1(seed.Other);
        state.FileTime = Stored(++minute);
        store.RestoreMessage(seed.Folder == QByteArrayView("INBOX") ? QStringLiteral("INBOX") : work,
                             Mail(seed.Subject, "Text."), state);
    }
}

void TestRunUndoImap::cleanup()
{
    CImapStore::SetStepHook({});
    m_server.reset();
    m_tmp.reset();
    qunsetenv("QUORVEL_PROFILE");
}

CTaskInfo TestRunUndoImap::Task(int action) const
{
    CTaskInfo task;
    task.TaskName = QStringLiteral("Tidy");
    task.FolderCollection = 1;
    for (const char* folder : {"Work Mail\\Inbox\\", "Work Mail\\Work\\"})
        task.SelectedFolders.append({QString::fromLatin1(folder), QString(), QString(), QString()});
    task.Period.IfPredefined = 1;
    task.Action.ImplementOption = action;
    task.Action.ImplementSubFolder = QStringLiteral("Dups\\");
    return task;
}

ST_RUN_OUTCOME TestRunUndoImap::Run(int action, bool mergeFlags)
{
    CQuietReporter reporter;
    const CTaskInfo task = Task(action);
    ST_RUN_CONTEXT context;
    context.MergeFlags = mergeFlags;
    CRunDriver driver(task, reporter, context);
    driver.RunTask();
    return driver.Outcome();
}

QStringList TestRunUndoImap::Snapshot()
{
    QStringList lines;
    if (!m_server->Doveadm({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("fetch"),
                            QStringLiteral("-u"), m_server->User(),
                            QStringLiteral("mailbox flags date.received text"), QStringLiteral("all")}))
        return {QStringLiteral("doveadm fetch failed: ") + QString::fromUtf8(m_server->LastDoveadmOutput())};
    const QJsonArray messages = QJsonDocument::fromJson(m_server->LastDoveadmOutput()).array();
    for (const QJsonValue& value : messages)
    {
        const QJsonObject message = value.toObject();
        // \Recent belongs to the session that saw the message first, not to the message.
        QStringList flags =
            message.value(QStringLiteral("flags")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        flags.removeAll(QStringLiteral("\\Recent"));
        flags.sort();
        lines.append(message.value(QStringLiteral("mailbox")).toString() + QLatin1Char('|') +
                     flags.join(QLatin1Char(' ')) + QLatin1Char('|') +
                     message.value(QStringLiteral("date.received")).toString() + QLatin1Char('|') +
                     QString::fromLatin1(
                         QCryptographicHash::hash(message.value(QStringLiteral("text")).toString().toUtf8(),
                                                  QCryptographicHash::Sha256)
                             .toHex()));
    }
    lines.sort();
    return lines;
}

QStringList TestRunUndoImap::Folders()
{
    if (!m_server->Doveadm(
            {QStringLiteral("mailbox"), QStringLiteral("list"), QStringLiteral("-u"), m_server->User()}))
        return {QStringLiteral("doveadm mailbox list failed")};
    QStringList folders =
        QString::fromUtf8(m_server->LastDoveadmOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    folders.sort();
    return folders;
}

QStringList TestRunUndoImap::FlagsOf(const QString& folder, const QString& subject)
{
    if (!m_server->Doveadm({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("fetch"),
                            QStringLiteral("-u"), m_server->User(), QStringLiteral("flags"),
                            QStringLiteral("mailbox"), folder, QStringLiteral("subject"), subject}))
        return {QStringLiteral("doveadm fetch failed")};
    QStringList all;
    for (const QJsonValue& value : QJsonDocument::fromJson(m_server->LastDoveadmOutput()).array())
    {
        QStringList flags = value.toObject()
                                .value(QStringLiteral("flags"))
                                .toString()
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        flags.removeAll(QStringLiteral("\\Recent"));
        flags.sort();
        all.append(flags.join(QLatin1Char(' ')));
    }
    all.sort();
    return all;
}

void TestRunUndoImap::everyActionUndoneOnTheServer_data()
{
    QTest::addColumn<int>("action");
    QTest::newRow("delete") << 1;
    QTest::newRow("expire") << 2;
    QTest::newRow("Deleted Items") << 3;
    QTest::newRow("read and flag") << 4;
    QTest::newRow("copy") << 5;
    QTest::newRow("move") << 6;
}

void TestRunUndoImap::everyActionUndoneOnTheServer()
{
    QFETCH(int, action);
    const QStringList before = Snapshot();
    QCOMPARE(before.size(), 6);
    const QStringList folders = Folders();
    // The seeded stored times are on the server: a restore that lost them would show.
    QVERIFY2(before.first().contains(QStringLiteral("|2024-03-04 ")), qPrintable(before.first()));

    const ST_RUN_OUTCOME outcome = Run(action);
    QVERIFY2(outcome.Succeeded(), qPrintable(outcome.FailureMessage(false)));
    QCOMPARE(outcome.Actions.Done, 3);
    QVERIFY(Snapshot() != before);

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
    QCOMPARE(undo.Restored, CJournalFile::Read(outcome.RunId).ChangeCount());
    const QStringList after = Snapshot();
    QVERIFY2(after == before, qPrintable(before.join(QLatin1Char('\n')) + QStringLiteral("\n---\n") +
                                         after.join(QLatin1Char('\n'))));
    // The folders the run made (Trash, Dups) are gone again.
    QCOMPARE(Folders(), folders);

    const ST_UNDO_RESULT again = CRunUndo::Undo(outcome.RunId);
    QVERIFY(again.AlreadyUndone);
    QCOMPARE(Snapshot(), before);
}

void TestRunUndoImap::keptCopyGetsTheGroupsKeywords_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("merge");
    QTest::addColumn<QStringList>("inbox");
    // The kept copy takes on the keywords and flags of the copies that leave.
    const QStringList merged{QStringLiteral("$Label1 \\Flagged \\Seen project")};
    QTest::newRow("delete") << 1 << true << merged;
    QTest::newRow("Deleted Items") << 3 << true << merged;
    QTest::newRow("move") << 6 << true << merged;
    QTest::newRow("delete, merging off") << 1 << false << QStringList{QStringLiteral("\\Seen project")};
    // The copies stay, their headers rewritten (a new message to the server) with their keywords.
    QTest::newRow("expire") << 2 << true
                            << QStringList{QStringLiteral("$Label1"), QStringLiteral("\\Flagged \\Seen"),
                                           QStringLiteral("\\Seen project")};
}

void TestRunUndoImap::keptCopyGetsTheGroupsKeywords()
{
    QFETCH(int, action);
    QFETCH(bool, merge);
    QFETCH(QStringList, inbox);
    const QStringList before = Snapshot();
    const ST_RUN_OUTCOME outcome = Run(action, merge);
    QVERIFY2(outcome.Succeeded(), qPrintable(outcome.FailureMessage(false)));
    QCOMPARE(FlagsOf(QStringLiteral("INBOX"), QStringLiteral("Quarterly")), inbox);
    if (action == 2)
    {
        // The rewritten copy in Work keeps its keyword and its draft flag too.
        QCOMPARE(FlagsOf(QStringLiteral("Work"), QStringLiteral("Plan")),
                 (QStringList{QStringLiteral("$Forwarded \\Answered \\Draft"), QStringLiteral("\\Seen")}));
    }

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
    QCOMPARE(Snapshot(), before);
}

void TestRunUndoImap::folderTheRunMadeThatHoldsMailStays()
{
    const QStringList folders = Folders();
    const ST_RUN_OUTCOME outcome = Run(5);
    QVERIFY(outcome.Succeeded());
    QVERIFY(Folders().contains(QStringLiteral("Dups")));
    // The user files a mail of their own into the folder the run made.
    QVERIFY(m_server->Save(QStringLiteral("Dups"), Mail("Mine", "Kept here.")));

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QCOMPARE(undo.Conflicts.size(), 1);
    QVERIFY2(undo.Conflicts.first().endsWith(QStringLiteral("it holds messages or folders now")),
             qPrintable(undo.Conflicts.first()));
    // The copies the run made are gone; the user's mail and its folder stay.
    QVERIFY(FlagsOf(QStringLiteral("Dups"), QStringLiteral("Quarterly")).isEmpty());
    QVERIFY(FlagsOf(QStringLiteral("Dups"), QStringLiteral("Plan")).isEmpty());
    QCOMPARE(FlagsOf(QStringLiteral("Dups"), QStringLiteral("Mine")).size(), 1);
    QVERIFY(Folders().contains(QStringLiteral("Dups")));
}

void TestRunUndoImap::headerRewriteCutShortIsUndone()
{
    const QStringList before = Snapshot();
    const ST_RUN_OUTCOME outcome = Run(2);
    QVERIFY(outcome.Succeeded());
    // The run ended after the server had the rewritten message and had dropped the old one, but before
    // the journal said where the new one is: the record of the last rewrite is lost.
    const QString path = CRunJournal::PathOf(outcome.RunId);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    qint64 last = -1;
    for (const QByteArray& line : lines)
    {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("op")).toString() == QLatin1String("headers"))
            last = record.value(QStringLiteral("seq")).toInteger();
    }
    QVERIFY(last > 0);
    const qsizetype removed = lines.removeIf(
        [&](const QByteArray& line)
        {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            return record.value(QStringLiteral("type")).toString() == QLatin1String("done") &&
                   record.value(QStringLiteral("seq")).toInteger() == last;
        });
    QCOMPARE(removed, qsizetype(1));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(lines.join('\n'));
    file.close();

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
    QCOMPARE(Snapshot(), before);
}

void TestRunUndoImap::changeCutShortIsFinishedByTheNextRun_data()
{
    QTest::addColumn<int>("action");
    // The run is killed after its nth rewrite stored the changed copy and before the old one went;
    // 0: the server dies in the first move instead, after copying the message into the Trash.
    QTest::addColumn<int>("killAt");
    QTest::addColumn<QStringList>("counts");
    // With killAt 0, what the server leaves of the move: "copied", the message copied into the Trash;
    // "copied, the next misnamed", and every later copy's or store's answer names the message just
    // below the new one (Dovecot names so the message a session killed while storing into the folder
    // left there, once it has taken over that session's lock); "stored at another time", a copy that
    // the server tells under another internal date (Dovecot gives it that of the message it stores next).
    QTest::addColumn<QString>("halfMade");
    const QStringList kept{QStringLiteral("INBOX 4"), QStringLiteral("Work 2")};
    const QStringList trashed{QStringLiteral("INBOX 2"), QStringLiteral("Trash 3"), QStringLiteral("Work 1")};
    // The flag text is the same in the next run, which takes the stored copy for its own rewrite.
    QTest::newRow("expire, killed in the flag text rewrite") << 2 << 1 << kept << QString();
    // The expiry time is the next run's own: the copy stored with the earlier one is not its rewrite.
    QTest::newRow("expire, killed in the expiry rewrite") << 2 << 2 << kept << QString();
    QTest::newRow("Deleted Items, the server died in the move")
        << 3 << 0 << trashed << QStringLiteral("copied");
    // The journal must not take the copy the half-made move left for the next move's, or the next run
    // finds the half-made move not made, and makes it again.
    QTest::newRow("Deleted Items, the server died in the move and misnames the next one")
        << 3 << 0 << trashed << QStringLiteral("copied, the next misnamed");
    QTest::newRow("Deleted Items, the server died in the move and tells its copy under another time")
        << 3 << 0 << trashed << QStringLiteral("stored at another time");
}

// A change cut short with the message in two places is finished by the next run: the run ends with
// one copy of every message where an uninterrupted run leaves it, and undoing the runs gives back the
// account as it was.
void TestRunUndoImap::changeCutShortIsFinishedByTheNextRun()
{
    QFETCH(int, action);
    QFETCH(int, killAt);
    QFETCH(QStringList, counts);
    QFETCH(QString, halfMade);
    std::optional<CImapProxy> proxy;
    if (halfMade == QLatin1String("copied, the next misnamed"))
    {
        proxy.emplace(*m_server, QStringLiteral("imap_misnaming_proxy.py"));
        QVERIFY2(proxy->Port() > 0, qPrintable(proxy->Error()));
        const QByteArray port = QByteArray::number(proxy->Port());
        // Every run and undo of the test goes through the proxy.
        QVERIFY(WriteFile(m_tmp->filePath(QStringLiteral("profile.ini")),
                          "[work]\nname=Work Mail\ntype=imap\nhost=127.0.0.1\nport=" + port +
                              "\nsecurity=none\nuser=" + m_server->User().toUtf8() +
                              "\npassword-command=printf '%s\\n' '" + m_server->Password().toUtf8() + "'\n"));
    }
    const QStringList before = Snapshot();
    if (killAt == 0)
    {
        bool once = false;
        bool halfMoved = false;
        CImapStore::SetStepHook(
            [&](const char* step, const QString& folderId, const QString& messageId)
            {
                if (once || std::strcmp(step, "moving") != 0)
                    return;
                once = true;
                // A move half made by the server, which then loses the session: the MOVE fails.
                if (halfMade == QLatin1String("stored at another time"))
                {
                    CImapStore other(QStringLiteral("Work Mail"), Account());
                    ST_BACKEND_MESSAGE state = other.MessageInfo(folderId, messageId);
                    state.FileTime = state.FileTime.addSecs(3600);
                    other.RestoreMessage(QStringLiteral("Trash"), other.ReadMessage(folderId, messageId),
                                         state);
                    halfMoved = true;
                }
                else
                {
                    halfMoved =
                        m_server->Doveadm({QStringLiteral("copy"), QStringLiteral("-u"), m_server->User(),
                                           QStringLiteral("Trash"), QStringLiteral("mailbox"), folderId,
                                           QStringLiteral("uid"), messageId.section(QLatin1Char(':'), 1)});
                }
                halfMoved = halfMoved && m_server->KickUser();
            });
        const ST_RUN_OUTCOME first = Run(action);
        CImapStore::SetStepHook({});
        QVERIFY2(halfMoved, qPrintable(m_server->Error()));
        QVERIFY(!first.Succeeded());
    }
    else
    {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
        {
            int stored = 0;
            CImapStore::SetStepHook(
                [&](const char* step, const QString&, const QString&)
                {
                    if (std::strcmp(step, "stored") == 0 && ++stored == killAt)
                        ::raise(SIGKILL);
                });
            Run(action);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // The next run's expiry time is another second.
        QThread::msleep(1100);
    }
    QCOMPARE(Snapshot().size(), before.size() + 1);

    // The next run's rewrites after its first one write another second's expiry time, so that one
    // copy's rewrite is never the same bytes as another's.
    bool waited = false;
    CImapStore::SetStepHook(
        [&](const char* step, const QString&, const QString&)
        {
            if (!waited && std::strcmp(step, "stored") == 0)
            {
                waited = true;
                QThread::msleep(1100);
            }
        });
    Run(action);
    CImapStore::SetStepHook({});
    QStringList now;
    for (const QString& line : Snapshot())
        now.append(line.section(QLatin1Char('|'), 0, 0));
    QStringList found;
    for (const QString& folder :
         QStringList{QStringLiteral("INBOX"), QStringLiteral("Trash"), QStringLiteral("Work")})
    {
        if (now.count(folder) > 0)
            found.append(folder + QLatin1Char(' ') + QString::number(now.count(folder)));
    }
    QCOMPARE(found, counts);

    // Both runs are taken back, the later one first. (A second expire run rewrites every copy again;
    // an undo of the first one then finds none where that run left it. A copy stored at another time
    // goes back with that time.)
    if (action == 2 || halfMade == QLatin1String("stored at another time"))
        return;
    QStringList runs = CJournalFile::RunIds();
    QCOMPARE(runs.size(), 2);
    std::sort(runs.begin(), runs.end(),
              [](const QString& a, const QString& b)
              { return CJournalFile::Read(a).Start() > CJournalFile::Read(b).Start(); });
    for (const QString& run : runs)
    {
        const ST_UNDO_RESULT undo = CRunUndo::Undo(run);
        QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
    }
    const QStringList after = Snapshot();
    QVERIFY2(after == before, qPrintable(before.join(QLatin1Char('\n')) + QStringLiteral("\n---\n") +
                                         after.join(QLatin1Char('\n'))));
}

// An undo puts a deleted message back and the server stores it, but its answer is lost with the
// connection: the next undo finds it there and does not store it a second time.
void TestRunUndoImap::restoreWhoseAnswerWasLostIsNotMadeTwice()
{
    const QStringList before = Snapshot();
    const ST_RUN_OUTCOME outcome = Run(1);
    QVERIFY2(outcome.Succeeded(), qPrintable(outcome.FailureMessage(false)));
    bool once = false;
    CImapStore::SetStepHook(
        [&](const char* step, const QString&, const QString&)
        {
            if (once || std::strcmp(step, "stored") != 0)
                return;
            once = true;
            // What a connection that dies before the server's answer arrives reports.
            throw CImapConnectionLost(QStringLiteral("the connection to the server was lost"));
        });
    const ST_UNDO_RESULT cut = CRunUndo::Undo(outcome.RunId);
    CImapStore::SetStepHook({});
    QVERIFY(once);
    QCOMPARE(cut.Conflicts.size(), 1);

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
    const QStringList after = Snapshot();
    QVERIFY2(after == before, qPrintable(before.join(QLatin1Char('\n')) + QStringLiteral("\n---\n") +
                                         after.join(QLatin1Char('\n'))));
}

void TestRunUndoImap::writeCutOffWithTheConnectionIsUndone_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<bool>("serverExpunges");
    // The session drops before the second copy's move is sent: undo finds that move not made, and
    // takes the first one, of a copy with the same bytes, back.
    QTest::newRow("Deleted Items, the move not made") << 3 << QByteArray("moving") << false;
    // The server removes the second copy and drops the session before it answers: undo puts the copy
    // back from the quarantine.
    QTest::newRow("delete, the expunge made") << 1 << QByteArray("expunging") << true;
}

// A write whose connection is lost after it was sent may or may not have been made; undo finds out
// which from the server and gives back the account as it was.
void TestRunUndoImap::writeCutOffWithTheConnectionIsUndone()
{
    QFETCH(int, action);
    QFETCH(QByteArray, step);
    QFETCH(bool, serverExpunges);
    const QStringList before = Snapshot();
    int seen = 0;
    bool dropped = false;
    CImapStore::SetStepHook(
        [&](const char* at, const QString& folderId, const QString& messageId)
        {
            if (step != at || ++seen != 2)
                return;
            dropped = (!serverExpunges ||
                       m_server->Doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), m_server->User(),
                                          QStringLiteral("mailbox"), folderId, QStringLiteral("uid"),
                                          messageId.section(QLatin1Char(':'), 1)})) &&
                      m_server->KickUser();
        });
    const ST_RUN_OUTCOME outcome = Run(action);
    CImapStore::SetStepHook({});
    QVERIFY2(dropped, qPrintable(m_server->Error()));
    QVERIFY(!outcome.Succeeded());

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
    const QStringList after = Snapshot();
    QVERIFY2(after == before, qPrintable(before.join(QLatin1Char('\n')) + QStringLiteral("\n---\n") +
                                         after.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestRunUndoImap)
#include "tst_runundo_imap.moc"
