// Runs over an IMAP folder of the test's own Dovecot: the commands a dry run sends, a repeat that
// reads no message again, a stop that ends a command the server never answers, and a server killed
// in the middle of a run.

#include "../tasks/TaskFileBytes.h"
#include "engine/IRunReporter.h"
#include "mailstore/imap/CImapConnection.h"
#include "mailstore/imap/CImapStore.h"
#include "run/CRunDriver.h"
#include "tasks/CTaskInfo.h"
#include "tests/support/CDovecotServer.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
QMutex g_logMutex;
QStringList g_sent;                           // command lines the client sent
std::function<void(const QString&)> g_onSent; // called on the sending thread, under the lock
QtMessageHandler g_previous = nullptr;

void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const qsizetype arrow = text.indexOf(QLatin1String(" -> "));
    if (arrow >= 0 && !text.endsWith(QLatin1String("bytes of data")))
    {
        QMutexLocker lock(&g_logMutex);
        g_sent.append(text.mid(arrow + 4));
        if (g_onSent)
            g_onSent(g_sent.last());
    }
    if (type != QtDebugMsg && g_previous)
        g_previous(type, context, text);
}

QStringList TakeSent()
{
    QMutexLocker lock(&g_logMutex);
    QStringList sent = g_sent;
    g_sent.clear();
    return sent;
}

void OnSent(std::function<void(const QString&)> hook)
{
    QMutexLocker lock(&g_logMutex);
    g_onSent = std::move(hook);
}

bool FetchesBodies(const QString& line)
{
    return line.contains(QLatin1String("UID FETCH")) && line.contains(QLatin1String("BODY.PEEK[]"));
}

// The UIDs of the sets of the whole-message fetches among sent ("5,7:9" is 5, 7, 8 and 9).
QSet<quint32> BodyUids(const QStringList& sent)
{
    static const QRegularExpression fetch(QStringLiteral("UID FETCH ([0-9:,]+) "));
    QSet<quint32> uids;
    for (const QString& line : sent)
    {
        if (!FetchesBodies(line))
            continue;
        const QString set = fetch.match(line).captured(1);
        for (const QString& part : set.split(QLatin1Char(','), Qt::SkipEmptyParts))
        {
            const quint32 first = part.section(QLatin1Char(':'), 0, 0).toUInt();
            const quint32 last =
                part.contains(QLatin1Char(':')) ? part.section(QLatin1Char(':'), 1).toUInt() : first;
            for (quint32 uid = first; uid <= last; ++uid)
                uids.insert(uid);
        }
    }
    return uids;
}

// What a run reports; a hook sees each status as it is set, on the run's thread.
class CRecorder : public IRunReporter
{
public:
    QStringList finals;
    QList<ST_RESULT_ROW> results;
    std::function<void(const QString&)> onStatus;

    int AddProgressRow(const QString& folderText) override
    {
        m_folders.append(folderText);
        finals.append(QString());
        return int(finals.size()) - 1;
    }
    void SetProgressStatus(int row, const QString& text, RunColour) override
    {
        finals[row] = m_folders[row] + QLatin1Char('|') + text;
        if (onStatus)
            onStatus(text);
    }
    void SetProgressCount(int, int, RunColour) override {}
    void SetProgressPercent(int) override {}
    void AddResultRow(const ST_RESULT_ROW& row) override { results.append(row); }

private:
    QStringList m_folders;
};

// One mail of about size bytes; copies of one number are the same mail.
QByteArray Mail(int number, qsizetype size)
{
    QByteArray mail = "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Report " +
                      QByteArray::number(number) + "\nMessage-ID: <" + QByteArray::number(number) +
                      "@example.org>\nDate: Mon, 04 Mar 2024 10:00:00 +0000\n\nThe numbers of " +
                      QByteArray::number(number) + ".\n";
    while (mail.size() < size)
        mail += "Line " + QByteArray::number(mail.size()) + " of the quarterly numbers, as agreed.\n";
    return mail;
}
} // namespace

class TestRunImap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void dryRunsReadInBatches();
    void stopEndsAStalledServer_data();
    void stopEndsAStalledServer();
    void serverKilledMidFetch();
    void labelsAreNoCopies();
    void acrossFoldersListsEachFolderOnce();

private:
    ST_IMAP_ACCOUNT Account() const;
    void WriteProfile();
    // Fills folder "Many" with count mails of about size bytes and one more copy of each of the first
    // copied; the ids of the copies.
    QStringList Fill(int count, qsizetype size, int copied = 1);
    CRecorder Run(bool dryRun, std::stop_token stop = {},
                  const QStringList& folders = {QStringLiteral("Many")});
    int ServerCount(const QString& folder);

    std::unique_ptr<CDovecotServer> m_server;
    std::unique_ptr<QTemporaryDir> m_tmp;
    ST_RUN_OUTCOME m_outcome;
};

void TestRunImap::initTestCase()
{
    std::signal(SIGPIPE, SIG_IGN);
    if (!CDovecotServer::IsInstalled())
    {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("Dovecot (/usr/sbin/dovecot) is not installed; scripts/setup installs it");
        QSKIP("Dovecot is not installed");
    }
    QLoggingCategory::setFilterRules(QStringLiteral("quorvel.store.debug=true"));
    g_previous = qInstallMessageHandler(Capture);
}

void TestRunImap::cleanupTestCase()
{
    qInstallMessageHandler(g_previous);
}

void TestRunImap::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    // A cache and journal of this test alone.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("cache"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("state"))));
    m_server = std::make_unique<CDovecotServer>();
    QVERIFY2(m_server->Start(), qPrintable(m_server->Error()));
    WriteProfile();
    TakeSent();
}

void TestRunImap::cleanup()
{
    OnSent(nullptr);
    m_server.reset();
    m_tmp.reset();
}

ST_IMAP_ACCOUNT TestRunImap::Account() const
{
    ST_IMAP_ACCOUNT account;
    account.StoreName = QStringLiteral("Work");
    account.Host = QStringLiteral("localhost");
    account.Port = m_server->TlsPort();
    account.Security = QStringLiteral("tls");
    account.User = m_server->User();
    account.PasswordCommand = QStringLiteral("printf '%s\\n' '%1'").arg(m_server->Password());
    account.CaFile = m_server->CaFile();
    return account;
}

void TestRunImap::WriteProfile()
{
    const QByteArray profile =
        "[work]\nname=Work\ntype=imap\nhost=localhost\nport=" + QByteArray::number(m_server->TlsPort()) +
        "\nsecurity=tls\nuser=" + m_server->User().toUtf8() + "\npassword-command=printf '%s\\n' '" +
        m_server->Password().toUtf8() + "'\nca-file=" + m_server->CaFile().toUtf8() + "\n";
    const QString path = m_tmp->filePath(QStringLiteral("profile.ini"));
    QVERIFY(WriteBytes(path, profile));
    qputenv("QUORVEL_PROFILE", QFile::encodeName(path));
}

QStringList TestRunImap::Fill(int count, qsizetype size, int copied)
{
    CImapStore store(QStringLiteral("Work"), Account());
    const QString folder = store.CreateFolder(store.RootFolderId(), QStringLiteral("Many"));
    QStringList copies;
    for (int i = 0; i < count; ++i)
    {
        const QString id = store.AddMessage(folder, Mail(i, size), false, false);
        if (i < copied)
            copies.append(id);
    }
    for (int i = 0; i < copied; ++i)
        copies.append(store.AddMessage(folder, Mail(i, size), false, false));
    return copies;
}

CRecorder TestRunImap::Run(bool dryRun, std::stop_token stop, const QStringList& folders)
{
    CTaskInfo task;
    task.TaskName = QStringLiteral("Many");
    // Several folders are also compared with each other.
    task.FolderCollection = folders.size() > 1 ? 0 : 1;
    for (const QString& folder : folders)
        task.SelectedFolders.append(
            {QStringLiteral("Work\\") + folder + QLatin1Char('\\'), QString(), QString(), QString()});
    task.Period.IfPredefined = 1;
    task.Action.ImplementOption = 1;
    CRecorder recorder;
    ST_RUN_CONTEXT context;
    context.Stop = std::move(stop);
    context.DryRun = dryRun;
    CRunDriver driver(task, recorder, context);
    driver.RunTask();
    m_outcome = driver.Outcome();
    return recorder;
}

int TestRunImap::ServerCount(const QString& folder)
{
    if (!m_server->Doveadm({QStringLiteral("-f"), QStringLiteral("flow"), QStringLiteral("mailbox"),
                            QStringLiteral("status"), QStringLiteral("-u"), m_server->User(),
                            QStringLiteral("messages"), folder}))
        return -1;
    return m_server->LastDoveadmOutput().trimmed().split('=').value(1).toInt();
}

// A dry run sends far fewer commands than the folder has messages; a repeat reads again only the
// copies its comparison confirms, every other message coming from the fingerprint cache, and those in
// one command.
void TestRunImap::dryRunsReadInBatches()
{
    const int count = 300;
    const QStringList copies = Fill(count, 2000, 5);
    TakeSent();
    const quint64 before = CImapConnection::CommandsSentByAll();
    CRecorder first = Run(true);
    const quint64 commands = CImapConnection::CommandsSentByAll() - before;
    const QStringList firstSent = TakeSent();
    QVERIFY2(m_outcome.Succeeded(), qPrintable(first.finals.join(QLatin1Char('\n'))));
    QCOMPARE(first.results.size(), 5);
    QVERIFY2(commands * 10 < quint64(count), qPrintable(firstSent.join(QLatin1Char('\n'))));
    QVERIFY2(BodyUids(firstSent).size() > count, qPrintable(firstSent.join(QLatin1Char('\n'))));

    CRecorder repeat = Run(true);
    QVERIFY2(m_outcome.Succeeded(), qPrintable(repeat.finals.join(QLatin1Char('\n'))));
    QCOMPARE(repeat.results.size(), 5);
    QSet<quint32> copied;
    for (const QString& id : copies)
        copied.insert(id.section(QLatin1Char(':'), 1).toUInt());
    const QStringList sent = TakeSent();
    QVERIFY2(BodyUids(sent) == copied, qPrintable(sent.join(QLatin1Char('\n'))));
    QVERIFY2(sent.filter(QStringLiteral("BODY.PEEK[]")).size() == 1,
             qPrintable(sent.join(QLatin1Char('\n'))));
}

void TestRunImap::stopEndsAStalledServer_data()
{
    QTest::addColumn<bool>("whileReading");
    QTest::newRow("while connecting") << false;
    QTest::newRow("while reading") << true;
}

// The server stops answering; the stop ends the run at once, not after the 30-second timeout, and a
// run after the server answers again finds the duplicate.
void TestRunImap::stopEndsAStalledServer()
{
    QFETCH(bool, whileReading);
    Fill(50, 2000);
    std::atomic<bool> frozen{false};
    if (whileReading)
    {
        OnSent(
            [&](const QString& line)
            {
                if (FetchesBodies(line) && !frozen.exchange(true))
                    m_server->Freeze();
            });
    }
    else
    {
        m_server->Freeze();
        frozen = true;
    }
    std::stop_source stop;
    std::atomic<bool> done{false};
    qint64 took = -1;
    {
        std::jthread run(
            [&]()
            {
                Run(true, stop.get_token());
                done = true;
            });
        // However the checks end, the run is stopped and waited for, and the server thawed.
        const auto finish = qScopeGuard(
            [&]()
            {
                stop.request_stop();
                OnSent(nullptr);
                m_server->Thaw();
            });
        QTRY_VERIFY_WITH_TIMEOUT(frozen.load(), 20000);
        QTest::qWait(500);
        QElapsedTimer timer;
        timer.start();
        stop.request_stop();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        took = timer.elapsed();
    }
    QVERIFY2(took < 2500, qPrintable(QString::number(took)));
    QVERIFY(m_outcome.Stopped);

    const CRecorder again = Run(true);
    QVERIFY2(m_outcome.Succeeded(), qPrintable(again.finals.join(QLatin1Char('\n'))));
    QCOMPARE(again.results.size(), 1);
}

// The server dies while a run reads its messages: the folder's row says it could not be searched and
// names the store, the run is not taken for a success, nothing on the server is lost, and a run after
// the server is back finds the duplicate and deletes it.
void TestRunImap::serverKilledMidFetch()
{
    Fill(60, 100000);
    QCOMPARE(ServerCount(QStringLiteral("Many")), 61);
    std::atomic<bool> killed{false};
    OnSent(
        [&](const QString& line)
        {
            if (FetchesBodies(line) && !killed.exchange(true))
                m_server->Kill();
        });
    const CRecorder broken = Run(false);
    OnSent(nullptr);
    QVERIFY(killed.load());
    QVERIFY2(!m_outcome.Succeeded(), qPrintable(broken.finals.join(QLatin1Char('\n'))));
    QVERIFY(!m_outcome.Stopped);
    const QString row = broken.finals.value(0);
    QVERIFY2(row.startsWith(QLatin1String("Work\\Many\\|")) && row.contains(QLatin1String("store \"Work\"")),
             qPrintable(broken.finals.join(QLatin1Char('\n'))));
    QVERIFY2(broken.results.isEmpty(), qPrintable(broken.finals.join(QLatin1Char('\n'))));

    QVERIFY2(m_server->Start(), qPrintable(m_server->Error()));
    WriteProfile();
    QCOMPARE(ServerCount(QStringLiteral("Many")), 61);
    const CRecorder again = Run(false);
    QVERIFY2(m_outcome.Succeeded(), qPrintable(again.finals.join(QLatin1Char('\n'))));
    QCOMPARE(again.results.size(), 1);
    QCOMPARE(ServerCount(QStringLiteral("Many")), 60);
}

// A server with labels shows one message in several folders under one X-GM-MSGID: those appearances
// are never copies of each other, while a real second copy in another folder still is. Dovecot has no
// labels, so a small proxy in front of it answers X-GM-MSGID from Dovecot's own message GUID, which is
// one for two Maildir files of one base name.
void TestRunImap::labelsAreNoCopies()
{
    m_server = std::make_unique<CDovecotServer>();
    ST_DOVECOT_OPTIONS options;
    options.Labels = true;
    QVERIFY2(m_server->Start(options), qPrintable(m_server->Error()));
    const QString maildir = m_server->MaildirPath();
    struct stat owner;
    QVERIFY(::stat(QFile::encodeName(maildir).constData(), &owner) == 0);
    const auto put = [&](const QString& folder, const QString& name, const QByteArray& mail)
    {
        for (const char* sub : {"", "/cur", "/new", "/tmp"})
        {
            const QString dir = maildir + folder + QLatin1String(sub);
            QDir().mkpath(dir);
            QVERIFY(::chown(QFile::encodeName(dir).constData(), owner.st_uid, owner.st_gid) == 0);
        }
        const QString path = maildir + folder + QStringLiteral("/cur/") + name;
        QVERIFY(WriteBytes(path, mail));
        QVERIFY(::chown(QFile::encodeName(path).constData(), owner.st_uid, owner.st_gid) == 0);
    };
    put(QString(), QStringLiteral("1700000000.1.labelled:2,S"), Mail(1, 500));
    put(QStringLiteral("/.Labelled"), QStringLiteral("1700000000.1.labelled:2,S"), Mail(1, 500));
    put(QString(), QStringLiteral("1700000000.2.first:2,S"), Mail(2, 500));
    put(QStringLiteral("/.Labelled"), QStringLiteral("1700000000.3.second:2,S"), Mail(2, 500));

    const CImapProxy proxy(*m_server, QStringLiteral("imap_label_proxy.py"));
    QVERIFY2(proxy.Port() > 0, qPrintable(proxy.Error()));
    const int proxyPort = proxy.Port();
    const QByteArray profile =
        "[work]\nname=Work\ntype=imap\nhost=127.0.0.1\nport=" + QByteArray::number(proxyPort) +
        "\nsecurity=none\nuser=" + m_server->User().toUtf8() + "\npassword-command=printf '%s\\n' '" +
        m_server->Password().toUtf8() + "'\n";
    const QString path = m_tmp->filePath(QStringLiteral("profile.ini"));
    QVERIFY(WriteBytes(path, profile));

    CRecorder recorder = Run(true, {}, {QStringLiteral("INBOX"), QStringLiteral("Labelled")});
    QVERIFY2(m_outcome.Succeeded(), qPrintable(recorder.finals.join(QLatin1Char('\n'))));
    QVERIFY2(TakeSent().filter(QStringLiteral("X-GM-MSGID")).size() > 0,
             "the listing asked for no X-GM-MSGID");
    QCOMPARE(recorder.results.size(), 1);
    QCOMPARE(recorder.results[0].Subject, QStringLiteral("Report 2"));
}

// Comparing two folders lists each folder a few times in all, not once per pair of copies: a pass
// across large folders must not grow with their size times the number of copies.
void TestRunImap::acrossFoldersListsEachFolderOnce()
{
    const int pairs = 20;
    {
        CImapStore store(QStringLiteral("Work"), Account());
        const QString first = store.CreateFolder(store.RootFolderId(), QStringLiteral("First"));
        const QString second = store.CreateFolder(store.RootFolderId(), QStringLiteral("Second"));
        for (int i = 0; i < pairs; ++i)
        {
            store.AddMessage(first, Mail(i, 800), false, false);
            store.AddMessage(second, Mail(i, 800), false, false);
        }
    }
    TakeSent();
    CRecorder recorder = Run(true, {}, {QStringLiteral("First"), QStringLiteral("Second")});
    QVERIFY2(m_outcome.Succeeded(), qPrintable(recorder.finals.join(QLatin1Char('\n'))));
    QCOMPARE(recorder.results.size(), pairs);
    const QStringList listings = TakeSent().filter(QStringLiteral("UID FETCH 1:* "));
    QVERIFY2(listings.size() <= 6, qPrintable(QString::number(listings.size())));
}

QTEST_GUILESS_MAIN(TestRunImap)
#include "tst_run_imap.moc"
