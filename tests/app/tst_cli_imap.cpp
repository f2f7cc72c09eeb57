// quorvel-cli over an IMAP account on a throwaway Dovecot beside a local Maildir: the folder tree,
// and tasks that find duplicates within the IMAP inbox and across it and the Maildir, checked on the
// server afterwards.

#include "../tasks/TaskFileBytes.h"
#include "tests/support/CDovecotServer.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace
{
// exitCode stays -1 when the program cannot start, crashes or runs out of time, so comparing it
// with 0 fails in those cases too.
struct ST_RESULT
{
    int exitCode = -1;
    QString out;
    QString err;
};

// One mail as a mail program writes it, LF line ends.
QByteArray Mail(const char* subject, const char* messageId, const char* body, int minute)
{
    // Equal arguments give byte-identical mails, which is how the tests make duplicates. The
    // minute is padded to two digits: 1 gives "10:01:00".
    return QByteArray("From: Ann Example <ann@example.org>\nTo: Bob Example <bob@example.org>\n") +
           "Date: Mon, 04 Mar 2024 10:" + QByteArray::number(minute).rightJustified(2, '0') + ":00 +0000\n" +
           "Message-ID: <" + messageId + "@example.org>\nSubject: " + subject + "\n\n" + body + "\n";
}

QByteArray Crlf(QByteArray mail)
{
    // The parameter is a copy, so the caller's bytes stay as they are. The input must have bare
    // LF: a line already ending in CR LF would come out as CR CR LF.
    return mail.replace("\n", "\r\n");
}
} // namespace

// QtTest calls init and cleanup around each test function and around each data row, so the six
// actions each start from a fresh server, Maildir and profile. A test changes files under m_home
// if it needs to, starts the program through Run, then reads the server back through
// ServerSubjects or Doveadm.
class TestCliImap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void folders();
    void runOverImapAndMaildir_data();
    void runOverImapAndMaildir();
    void exampleScript();
    void noPasswordWithoutTerminal();

private:
    // An empty home or profile stands for the one init made in m_home; exampleScript passes its
    // own pair.
    ST_RESULT Run(const QStringList& args, const QString& home = QString(),
                  const QString& profile = QString());
    QByteArray Doveadm(const QStringList& args);
    QStringList ServerSubjects(const QString& folder, const QString& filter = QString());

    std::unique_ptr<CDovecotServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestCliImap::initTestCase()
{
    // Without this, a write to a connection or pipe the other side has closed would end the whole
    // test program instead of returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    if (!CDovecotServer::IsInstalled())
    {
        // On CI a missing server is a failure, so the tests cannot drop out unnoticed. Elsewhere
        // the skip here skips every test in the class.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("Dovecot (/usr/sbin/dovecot) is not installed; scripts/setup installs it");
        QSKIP("Dovecot is not installed");
    }
}

void TestCliImap::init()
{
    m_server = std::make_unique<CDovecotServer>();
    QVERIFY2(m_server->Start(), qPrintable(m_server->Error()));
    m_home = std::make_unique<QTemporaryDir>();
    const QString home = m_home->path();
    // runOverImapAndMaildir writes its task file into this folder.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/TaskInfo")));

    // On the server, with CR LF as servers store mail: two copies of the report, one other mail, and
    // a folder with a non-ASCII name.
    QVERIFY(m_server->Save(QStringLiteral("INBOX"), Crlf(Mail("Quarterly report", "q1", "The numbers.", 1))));
    QVERIFY(m_server->Save(QStringLiteral("INBOX"), Crlf(Mail("Lunch", "l1", "At noon?", 2))));
    // Saved last, this copy gets the highest UID. ServerSubjects lists by UID, so first() is the
    // copy to be kept and last() is this duplicate.
    QVERIFY(m_server->Save(QStringLiteral("INBOX"), Crlf(Mail("Quarterly report", "q1", "The numbers.", 1))));
    // IMAP4rev1 sends such a name in modified UTF-7, here "&ANw-berweisungen"; folders() checks
    // that the program shows it decoded.
    QVERIFY(m_server->Doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"),
                               m_server->User(), QStringLiteral("Überweisungen")}));

    // The local Maildir holds one more copy of the report, with LF line ends, and a mail of its own.
    const QString maildir = home + QStringLiteral("/Maildir");
    for (const char* sub : {"cur", "new", "tmp"})
        QVERIFY(QDir().mkpath(maildir + QLatin1Char('/') + QLatin1String(sub)));
    // The suffix ":2,S" marks this copy as read, while the server's copies are unread. The \Seen
    // that the kept server copy gains in some actions comes from here.
    QVERIFY(WriteBytes(maildir + QStringLiteral("/cur/1700000000.1.example:2,S"),
                       Mail("Quarterly report", "q1", "The numbers.", 1)));
    QVERIFY(WriteBytes(maildir + QStringLiteral("/cur/1700000000.2.example:2,S"),
                       Mail("Only local", "o1", "Here.", 3)));

    // The doubled backslash puts the two characters \n into the file, so printf makes the line
    // end; a real line break would cut the value in two. The password stands in single quotes and
    // so must not contain one.
    const QByteArray profile =
        "[work]\nname=Work Mail\ntype=imap\nhost=localhost\nport=" + QByteArray::number(m_server->TlsPort()) +
        "\nsecurity=tls\nuser=" + m_server->User().toUtf8() + "\npassword-command=printf '%s\\n' '" +
        m_server->Password().toUtf8() + "'\nca-file=" + m_server->CaFile().toUtf8() +
        "\n\n[local]\nname=Mailbox\ntype=maildir\npath=" + maildir.toUtf8() + "\nlayout=maildir++\n";
    QVERIFY(WriteBytes(home + QStringLiteral("/profile.ini"), profile));
}

void TestCliImap::cleanup()
{
    // The server goes before the temporary folder, whose destructor deletes the files in it. Both
    // pointers are null until the next init.
    m_server.reset();
    m_home.reset();
}

ST_RESULT TestCliImap::Run(const QStringList& args, const QString& home, const QString& profile)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // insert replaces a value inherited from the caller's environment, so a QUORVEL_HOME set in
    // the developer's shell cannot lead the run to other data.
    env.insert(QStringLiteral("QUORVEL_HOME"), home.isEmpty() ? m_home->path() : home);
    env.insert(QStringLiteral("QUORVEL_PROFILE"),
               profile.isEmpty() ? m_home->filePath(QStringLiteral("profile.ini")) : profile);
    // With these categories on, the password checks on err also cover log messages written to
    // standard error.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quorvel.*=true"));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    // A session of its own: no controlling terminal to ask a password on, as under cron or CI.
    process.setChildProcessModifier([] { ::setsid(); });
    // The arguments go to the program without a shell, so spaces and backslashes need no quoting.
    process.start(QStringLiteral(QUORVEL_CLI_PATH), args);
    ST_RESULT result;
    // After two minutes, or if the start failed, the default result is returned and any output is
    // dropped. The QProcess destructor kills a child that is still running.
    if (!process.waitForFinished(120000))
        return result;
    // The exit code has no meaning after a crash, so a crash is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QByteArray TestCliImap::Doveadm(const QStringList& args)
{
    // The marker is a single line without a line break. ServerSubjects skips the first line as the
    // header, so a failed command yields an empty list there, the same as an empty folder, and the
    // callers' size or content checks fail.
    return m_server->Doveadm(args) ? m_server->LastDoveadmOutput() : QByteArray("<doveadm failed>");
}

// The subjects of a server folder's messages in UID order, each with its flags ("Lunch|\Seen").
QStringList TestCliImap::ServerSubjects(const QString& folder, const QString& filter)
{
    const QByteArray out =
        Doveadm({QStringLiteral("-f"), QStringLiteral("tab"), QStringLiteral("fetch"), QStringLiteral("-u"),
                 m_server->User(), QStringLiteral("hdr.subject flags"), QStringLiteral("mailbox"), folder});
    QStringList rows;
    const QList<QByteArray> lines = out.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
    {
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> cells = lines[i].split('\t');
        // \Recent only says which session saw the message first.
        QStringList flags =
            QString::fromUtf8(cells.value(1).trimmed()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        flags.removeAll(QStringLiteral("\\Recent"));
        // "Quarterly report", a tab and "\Flagged \Seen" become "Quarterly report|\Flagged \Seen".
        // A message without flags ends in a bare "|", so comparing the row also proves that no
        // flag is set.
        const QString row =
            QString::fromUtf8(cells.value(0).trimmed()) + QLatin1Char('|') + flags.join(QLatin1Char(' '));
        // The filter is searched in the whole row, so it can match the subject or a flag.
        if (filter.isEmpty() || row.contains(filter))
            rows.append(row);
    }
    return rows;
}

// The IMAP folders are in the tree under the store's name, a non-ASCII name decoded.
void TestCliImap::folders()
{
    const ST_RESULT result = Run({QStringLiteral("folders")});
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The list's contains compares whole lines, so path and both numbers must match exactly, while
    // the order of the folders is left open.
    QVERIFY2(lines.contains(QStringLiteral("Work Mail\\\t1\t0")), qPrintable(result.out));
    QVERIFY2(lines.contains(QStringLiteral("Work Mail\\Inbox\\\t1\t10")), qPrintable(result.out));
    QVERIFY2(lines.contains(QStringLiteral("Work Mail\\Überweisungen\\\t1\t10")), qPrintable(result.out));
    QVERIFY2(lines.contains(QStringLiteral("Mailbox\\Inbox\\\t1\t10")), qPrintable(result.out));
    QVERIFY(!result.err.contains(m_server->Password()));
}

void TestCliImap::runOverImapAndMaildir_data()
{
    // The number goes into the task file as TO_IMPLIMENT_OPTION and picks the case in the switch
    // below.
    QTest::addColumn<int>("action");
    QTest::newRow("put flag") << 4;
    QTest::newRow("delete permanently") << 1;
    QTest::newRow("move to deleted folder") << 3;
    QTest::newRow("move to folder") << 6;
    QTest::newRow("mark as expire") << 2;
    QTest::newRow("copy to folder") << 5;
}

// The second IMAP copy is a duplicate of the first; the Maildir copy (LF) is a duplicate of the IMAP
// one (CR LF). The preview changes nothing; the run acts on exactly those two.
void TestCliImap::runOverImapAndMaildir()
{
    QFETCH(int, action);
    // STORE_ID and ENTRY_ID are blank, which leaves the path and STORE_NAME to identify each
    // folder. Actions 5 and 6 need a target and get "Duplicates\"; for the others that value is
    // empty.
    QVERIFY(WriteBytes(m_home->filePath(QStringLiteral("TaskInfo/taskInfo.DTSK")),
                       TaskLines({QStringLiteral("TASK_NAME Both"),
                                  QStringLiteral("TASK_DISCRIPTION Server and local"),
                                  QStringLiteral("FOLDER_COLLECTION NO"),
                                  QStringLiteral("SELECTED_FOLDER Work Mail\\Inbox\\"),
                                  QStringLiteral("STORE_ID "),
                                  QStringLiteral("ENTRY_ID "),
                                  QStringLiteral("STORE_NAME Work Mail"),
                                  QStringLiteral("SELECTED_FOLDER Mailbox\\Inbox\\"),
                                  QStringLiteral("STORE_ID "),
                                  QStringLiteral("ENTRY_ID "),
                                  QStringLiteral("STORE_NAME Mailbox"),
                                  QString(),
                                  QStringLiteral("IF_PREDEFINED YES"),
                                  QStringLiteral("PREDIFINED_OPTION 0"),
                                  QStringLiteral("Process : All"),
                                  QStringLiteral("TO_IMPLIMENT_OPTION %1").arg(action),
                                  QStringLiteral("TO_IMPLIMENT_SUB_FOLDER %1")
                                      .arg(action >= 5 ? QStringLiteral("Duplicates\\") : QString()),
                                  QStringLiteral("TO_MAKE_SUB_FOLDER NO"),
                                  QStringLiteral("COMPAIR_TEXT YES"),
                                  QStringLiteral("COMPAIR_SUB YES"),
                                  QStringLiteral("COMPAIR_SENDER_EML YES"),
                                  QStringLiteral("COMPAIR_SENDER_NAME YES"),
                                  QStringLiteral("COMPAIR_R_NAME YES"),
                                  QStringLiteral("COMPAIR_EML_HDR NO"),
                                  QStringLiteral("COMPAIR_SEND_DATE YES"),
                                  QStringLiteral("COMPAIR_ATTACHMENT YES"),
                                  QStringLiteral("COMPAIR_IGNORE_BODY_FORMAT NO")})));
    // One duplicate inside the IMAP inbox, none inside the Maildir, one across the two. Only the
    // start of the output is compared, so text after these rows may change freely.
    const QString rows = QStringLiteral("Work Mail\\Inbox\\\tDone\t1\n"
                                        "Mailbox\\Inbox\\\tDone\t0\n"
                                        "Comparing two folders\tDone\t1\n");
    // The size check matters for the preview: if reading the server failed, both lists would be
    // empty and would compare equal.
    const QStringList inboxBefore = ServerSubjects(QStringLiteral("INBOX"));
    QCOMPARE(inboxBefore.size(), 3);

    const ST_RESULT preview =
        Run({QStringLiteral("run"), QStringLiteral("Both"), QStringLiteral("--dry-run")});
    QCOMPARE(preview.exitCode, 0);
    QVERIFY2(preview.out.startsWith(rows), qPrintable(preview.out + preview.err));
    // The rows include flags, so this also shows that the preview did not mark a mail as read.
    QCOMPARE(ServerSubjects(QStringLiteral("INBOX")), inboxBefore);

    const ST_RESULT real = Run({QStringLiteral("run"), QStringLiteral("Both")});
    QCOMPARE(real.exitCode, 0);
    QVERIFY2(real.out.startsWith(rows), qPrintable(real.out + real.err));
    QVERIFY(!real.err.contains(m_server->Password()));
    QVERIFY(!m_server->Log().contains(m_server->Password().toUtf8()));

    // The first copy on the server is kept; when its copies leave their folder it takes on their read
    // state, and nothing else changes on it. The lunch mail is never touched.
    const QStringList inbox = ServerSubjects(QStringLiteral("INBOX"));
    // Delete, move to the deleted folder and move to a folder take the copies away; flag, expire
    // and copy leave them in place.
    const bool copiesLeave = action == 1 || action == 3 || action == 6;
    QCOMPARE(inbox.first(),
             copiesLeave ? QStringLiteral("Quarterly report|\\Seen") : QStringLiteral("Quarterly report|"));
    QVERIFY(inbox.contains(QStringLiteral("Lunch|")));
    const QDir cur(m_home->filePath(QStringLiteral("Maildir/cur")));
    const QStringList local = cur.entryList(QDir::Files, QDir::Name);
    switch (action)
    {
    case 4:
        QCOMPARE(inbox.size(), 3);
        // A stored IMAP message cannot be edited, so gaining a header means a new message with a
        // higher UID. It replaces the copy that was already last, so it is still found by last().
        QCOMPARE(inbox.last(), QStringLiteral("Quarterly report|\\Flagged \\Seen"));
        QVERIFY(
            Doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), m_server->User(), QStringLiteral("hdr"),
                     QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("flagged")})
                .contains("X-Message-Flag: This message is duplicate"));
        // Maildir flag letters are kept in ASCII order, so adding F to ":2,S" gives ":2,FS".
        QCOMPARE(local.filter(QStringLiteral(":2,FS")).size(), 1);
        break;
    case 1:
        QCOMPARE(inbox.size(), 2);
        QCOMPARE(local.size(), 1);
        break;
    case 3:
        QCOMPARE(inbox.size(), 2);
        // Exactly one row: the server's duplicate arrives still unread, and the Maildir copy does
        // not end up in the server's Trash.
        QCOMPARE(ServerSubjects(QStringLiteral("Trash")), QStringList{QStringLiteral("Quarterly report|")});
        QCOMPARE(local.size(), 1);
        break;
    case 2:
        QCOMPARE(inbox.size(), 3);
        // The search selects by the Expiry-Date header and the check reads X-Message-Flag, so one
        // message must carry both.
        QVERIFY(Doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), m_server->User(),
                         QStringLiteral("hdr"), QStringLiteral("mailbox"), QStringLiteral("INBOX"),
                         QStringLiteral("header"), QStringLiteral("Expiry-Date"), QString()})
                    .contains("X-Message-Flag: This message is duplicate"));
        QCOMPARE(local.size(), 2);
        break;
    case 5:
        QCOMPARE(inbox.size(), 3);
        // init does not create this folder. It holds only the server's duplicate, not the one from
        // the Maildir.
        QCOMPARE(ServerSubjects(QStringLiteral("Duplicates")),
                 QStringList{QStringLiteral("Quarterly report|")});
        QCOMPARE(local.size(), 2);
        break;
    case 6:
        // The same target as for copying, but the sources are gone: the inbox falls from 3 to 2
        // and the Maildir from 2 to 1.
        QCOMPARE(inbox.size(), 2);
        QCOMPARE(ServerSubjects(QStringLiteral("Duplicates")),
                 QStringList{QStringLiteral("Quarterly report|")});
        QCOMPARE(local.size(), 1);
        break;
    }
}

// The README's IMAP example: the script's server, profile and task; a preview finds what the Maildir
// example finds.
void TestCliImap::exampleScript()
{
    const QString example = m_home->filePath(QStringLiteral("example"));
    // The server's own user (nobody, under root) must reach the example's folder.
    QVERIFY(QFile::setPermissions(m_home->path(), QFile::permissions(m_home->path()) | QFile::ReadOther |
                                                      QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    QProcess script;
    // The source folder is read from the environment at run time, so QUORVEL_SOURCE_DIR must be
    // set, whereas the program's path is fixed when the test is built.
    script.start(
        QStringLiteral("bash"),
        {qEnvironmentVariable("QUORVEL_SOURCE_DIR") + QStringLiteral("/scripts/example-imap"), example});
    QVERIFY(script.waitForFinished(60000));
    const QString printed = QString::fromUtf8(script.readAllStandardOutput());
    const QString pidFile = example + QStringLiteral("/run/master.pid");
    // A failed check returns from the function at once; the guard stops the script's server on
    // each way out from here, before cleanup deletes the folder it runs in.
    const auto stop = qScopeGuard(
        [&]
        {
            const QByteArray pid = ReadBytes(pidFile).trimmed();
            // Text that is not a number gives 0, and kill with 0 would signal the test's own
            // process group; a negative number would signal another group.
            if (pid.toInt() > 0)
                ::kill(pid.toInt(), SIGTERM);
        });
    QCOMPARE(script.exitCode(), 0);
    // A single arg fills both places of %1. The line names the same two paths that are handed to
    // Run below.
    QVERIFY2(
        printed.startsWith(
            QStringLiteral("export QUORVEL_HOME='%1/home' QUORVEL_PROFILE='%1/profile.ini'\n").arg(example)),
        qPrintable(printed));
    const ST_RESULT preview =
        Run({QStringLiteral("run"), QStringLiteral("Example"), QStringLiteral("--dry-run")},
            example + QStringLiteral("/home"), example + QStringLiteral("/profile.ini"));
    QCOMPARE(preview.exitCode, 0);
    QVERIFY2(preview.out.startsWith(QStringLiteral("Example IMAP\\Inbox\\\tDone\t2\n"
                                                   "Example IMAP\\Work\\\tDone\t0\n"
                                                   "Example IMAP\\Archive\\\tDone\t0\n"
                                                   "Comparing two folders\tDone\t2\n")),
             qPrintable(preview.out + preview.err));
}

// Without a password command and without a terminal the store cannot be opened, and the run says why.
void TestCliImap::noPasswordWithoutTerminal()
{
    QByteArray profile = ReadBytes(m_home->filePath(QStringLiteral("profile.ini")));
    // The semicolon turns the line into an INI comment, so the rest of the account stays as in the
    // other tests.
    profile.replace(QByteArray("password-command="), QByteArray("; password-command="));
    QVERIFY(WriteBytes(m_home->filePath(QStringLiteral("profile.ini")), profile));
    const ST_RESULT result = Run({QStringLiteral("folders")});
    QVERIFY2(result.err.contains(QLatin1String("no password")), qPrintable(result.out + result.err));
    QVERIFY(!result.out.contains(QLatin1String("Work Mail\\Inbox")));
    // The store that fails to open must not keep the other one from being listed.
    QVERIFY(result.out.contains(QLatin1String("Mailbox\\Inbox")));
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include must
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCliImap)
#include "tst_cli_imap.moc"
