// The IMAP backend against a real Dovecot of the test's own: each operation and what the server holds
// afterwards, the certificate and password rules, the fallbacks of servers without MOVE or UIDPLUS,
// and the faults (a lost or stalled connection, a changed UIDVALIDITY, a message expunged elsewhere).

#include "base/CUiService.h"
#include "mailstore/backend/CMessageSource.h"
#include "mailstore/backend/CStoreError.h"
#include "mailstore/imap/CImapStore.h"
#include "tests/support/CDovecotServer.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <stop_token>
#include <thread>

namespace
{
QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_log.append(text);
    }
    if (type != QtDebugMsg && g_previous)
        g_previous(type, context, text);
}

QStringList TakeLog()
{
    QMutexLocker lock(&g_logMutex);
    QStringList log = g_log;
    g_log.clear();
    return log;
}

// The command lines the client sent, as its log shows them.
QStringList SentCommands(const QStringList& log)
{
    QStringList sent;
    for (const QString& line : log)
    {
        const qsizetype arrow = line.indexOf(QLatin1String(" -> "));
        if (arrow >= 0 && !line.endsWith(QLatin1String("bytes of data")))
            sent.append(line.mid(arrow + 4));
    }
    return sent;
}

// The UIDs of every whole-message fetch sent, in order, a UID once per fetch that named it; commands
// gets the number of those fetches.
QList<quint32> BodyFetchUids(const QStringList& sent, int* commands)
{
    QList<quint32> uids;
    *commands = 0;
    for (const QString& line : sent)
    {
        if (!line.contains(QLatin1String("BODY.PEEK[]")))
            continue;
        ++*commands;
        for (const QString& part :
             line.section(QLatin1Char(' '), 3, 3).split(QLatin1Char(','), Qt::SkipEmptyParts))
        {
            const quint32 first = part.section(QLatin1Char(':'), 0, 0).toUInt();
            const quint32 last =
                part.contains(QLatin1Char(':')) ? part.section(QLatin1Char(':'), 1).toUInt() : first;
            for (quint32 uid = first; uid <= last; ++uid)
                uids.append(uid);
        }
    }
    return uids;
}

bool AnySent(const QStringList& sent, const QString& command)
{
    const QRegularExpression pattern(QStringLiteral("^\\d+ ") + command + QStringLiteral("( |$)"));
    for (const QString& line : sent)
    {
        if (pattern.match(line).hasMatch())
            return true;
    }
    return false;
}

// A login was sent: libetpan hands the whole LOGIN line to the logger as private data.
bool LoginSent(const QStringList& sent)
{
    return AnySent(sent, QStringLiteral("LOGIN")) || AnySent(sent, QStringLiteral("AUTHENTICATE")) ||
           sent.contains(QStringLiteral("<redacted>"));
}

// Answers the password question from a list, and counts the questions.
class CPasswordAnswers : public CHeadlessUiService
{
public:
    std::optional<QString> AskPassword(const QString& prompt) override
    {
        Prompts.append(prompt);
        return Answers.isEmpty() ? std::nullopt : std::optional<QString>(Answers.takeFirst());
    }
    QStringList Answers;
    QStringList Prompts;
};

const QByteArray kMail = "From: Ann <ann@example.org>\n"
                         "To: Bob <bob@example.org>\n"
                         "Subject: Quarterly report\n"
                         "Message-ID: <q1@example.org>\n"
                         "Date: Mon, 04 Mar 2024 10:00:00 +0000\n"
                         "\n"
                         "The numbers are attached.\n";

QByteArray Mail(const char* subject, const char* messageId)
{
    QByteArray mail = kMail;
    mail.replace("Quarterly report", subject);
    mail.replace("q1@example.org", messageId);
    return mail;
}
} // namespace

class tst_CImapStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void foldersAndNames();
    void deletedItemsBySpecialUse();
    void addReadAndFlags();
    void keywords();
    void deleteFolder_data();
    void deleteFolder();
    void headerBlocksInBatches();
    void sourceReadsAhead_data();
    void sourceReadsAhead();
    void readAheadBesideOtherCalls_data();
    void readAheadBesideOtherCalls();
    void copyMoveDelete();
    void newMessageNamedWrongly_data();
    void newMessageNamedWrongly();
    void setHeadersReplacesTheMessage();
    void setHeadersAfterACutShortRewrite_data();
    void setHeadersAfterACutShortRewrite();
    void certificates_data();
    void certificates();
    void starttlsRequired();
    void passwords();
    void askedPassword();
    void withoutMoveAndUidPlus_data();
    void withoutMoveAndUidPlus();
    void uidValidityChanged();
    void expungedByAnotherSession();
    void readRefusedByTheServer();
    void droppedConnection();
    void stalledServer();
    void claimForChanges();

private:
    std::unique_ptr<CImapStore> Open(const CDovecotServer& server,
                                     const QString& security = QStringLiteral("tls"),
                                     const QString& host = QStringLiteral("localhost"), int timeout = 30,
                                     int port = 0);
    QByteArray ServerFlags(const QString& folder, const QString& messageId);
    int ServerCount(const QString& folder);
    static quint32 Uid(const QString& messageId) { return messageId.section(QLatin1Char(':'), 1).toUInt(); }

    CDovecotServer m_server;
};

void tst_CImapStore::initTestCase()
{
    std::signal(SIGPIPE, SIG_IGN);
    if (!CDovecotServer::IsInstalled())
    {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("Dovecot (/usr/sbin/dovecot) is not installed; scripts/setup installs it");
        QSKIP("Dovecot is not installed");
    }
    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
    QLoggingCategory::setFilterRules(QStringLiteral("quorvel.store.debug=true"));
    g_previous = qInstallMessageHandler(Capture);
}

void tst_CImapStore::cleanupTestCase()
{
    qInstallMessageHandler(g_previous);
}

void tst_CImapStore::init()
{
    TakeLog();
}

std::unique_ptr<CImapStore> tst_CImapStore::Open(const CDovecotServer& server, const QString& security,
                                                 const QString& host, int timeout, int port)
{
    ST_IMAP_ACCOUNT account;
    account.StoreName = QStringLiteral("Work");
    account.Host = host;
    account.Port = port != 0                          ? port
                   : security == QLatin1String("tls") ? server.TlsPort()
                                                      : server.PlainPort();
    account.Security = security;
    account.User = server.User();
    account.PasswordCommand = QStringLiteral("printf '%s\\n' '%1'").arg(server.Password());
    account.CaFile = server.CaFile();
    account.TimeoutSeconds = timeout;
    return std::make_unique<CImapStore>(QStringLiteral("Work"), account);
}

QByteArray tst_CImapStore::ServerFlags(const QString& folder, const QString& messageId)
{
    if (!m_server.Doveadm({QStringLiteral("-f"), QStringLiteral("flow"), QStringLiteral("fetch"),
                           QStringLiteral("-u"), m_server.User(), QStringLiteral("flags"),
                           QStringLiteral("mailbox"), folder, QStringLiteral("uid"),
                           QString::number(Uid(messageId))}))
        return "<doveadm failed>";
    QByteArray flags = m_server.LastDoveadmOutput().trimmed();
    return flags.startsWith("flags=") ? flags.mid(6) : flags;
}

int tst_CImapStore::ServerCount(const QString& folder)
{
    if (!m_server.Doveadm({QStringLiteral("-f"), QStringLiteral("flow"), QStringLiteral("mailbox"),
                           QStringLiteral("status"), QStringLiteral("-u"), m_server.User(),
                           QStringLiteral("messages"), folder}))
        return -1;
    return m_server.LastDoveadmOutput().trimmed().split('=').value(1).toInt();
}

// The tree: the inbox first, names decoded from modified UTF-7, created folders found on the server
// under their encoded names, names holding the delimiter refused.
void tst_CImapStore::foldersAndNames()
{
    auto store = Open(m_server);
    const QString root = store->RootFolderId();
    const QString archive = store->CreateFolder(root, QStringLiteral("Archive"));
    const QString russian = store->CreateFolder(root, QStringLiteral("Привет & Co"));
    const QString sub = store->CreateFolder(archive, QStringLiteral("2024"));
    QCOMPARE(russian, QStringLiteral("&BB8EQAQ4BDIENQRC- &- Co"));
    QCOMPARE(sub, QStringLiteral("Archive/2024"));
    QVERIFY(m_server.Doveadm(
        {QStringLiteral("mailbox"), QStringLiteral("list"), QStringLiteral("-u"), m_server.User()}));
    const QByteArray listed = m_server.LastDoveadmOutput();
    QVERIFY2(listed.contains("Archive/2024\n") && listed.contains("Привет & Co\n"), listed.constData());

    // Another program's folder is seen by a new store object.
    auto fresh = Open(m_server);
    const QStringList top = fresh->ChildFolderIds(root);
    QVERIFY(top.size() >= 3);
    QCOMPARE(top.first(), QStringLiteral("INBOX"));
    QVERIFY(top.contains(archive) && top.contains(russian));
    QCOMPARE(fresh->FolderName(QStringLiteral("INBOX")), QStringLiteral("Inbox"));
    QCOMPARE(fresh->FolderName(russian), QStringLiteral("Привет & Co"));
    QCOMPARE(fresh->FolderName(sub), QStringLiteral("2024"));
    QCOMPARE(fresh->FolderName(root), QStringLiteral("Work"));
    QCOMPARE(fresh->ChildFolderIds(archive), QStringList{sub});
    QCOMPARE(fresh->ParentFolderId(sub), archive);
    QCOMPARE(fresh->ParentFolderId(archive), root);
    QCOMPARE(fresh->ParentFolderId(root), QString());
    QVERIFY(fresh->FolderExists(sub));
    QVERIFY(!fresh->FolderExists(QStringLiteral("Nowhere")));
    QVERIFY(!fresh->FolderExists(QString()));
    // An existing folder is returned as it is.
    QCOMPARE(fresh->CreateFolder(root, QStringLiteral("Archive")), archive);

    for (const char* bad : {"a/b", "", "..", "x*"})
    {
        QVERIFY(!fresh->FolderNameRefusal(root, QString::fromUtf8(bad)).isEmpty());
        QVERIFY_THROWS_EXCEPTION(CStoreError, fresh->CreateFolder(root, QString::fromUtf8(bad)));
    }
    QVERIFY_THROWS_EXCEPTION(CStoreError, fresh->ListMessages(root));
    QVERIFY_THROWS_EXCEPTION(CStoreError, fresh->ListMessages(QStringLiteral("Nowhere")));
    QCOMPARE(fresh->StoreId(), QStringLiteral("imap://ann@localhost:%1").arg(m_server.TlsPort()));
}

// The folder with the \Trash special use is Deleted Items whatever its name; without one, the usual
// name is made.
void tst_CImapStore::deletedItemsBySpecialUse()
{
    {
        CDovecotServer server;
        QVERIFY2(server.Start(), qPrintable(server.Error()));
        auto store = Open(server);
        QCOMPARE(store->DeletedItemsFolderId(false), QString());
        QCOMPARE(store->DeletedItemsFolderId(true), QStringLiteral("Trash"));
    }
    CDovecotServer server;
    QVERIFY2(server.Start(), qPrintable(server.Error()));
    QVERIFY(server.Doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"),
                            server.User(), QStringLiteral("INBOX/Deleted Items")}));
    QCOMPARE(Open(server)->DeletedItemsFolderId(false), QStringLiteral("INBOX/Deleted Items"));
    for (const char* name : {"Trash", "Papierkorb"})
        QVERIFY(server.Doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"),
                                server.User(), QString::fromLatin1(name)}));
    auto store = Open(server);
    QCOMPARE(store->DeletedItemsFolderId(false), QStringLiteral("Papierkorb"));
}

// A message stored with LF line ends is on the server with CR LF; reading it never marks it read;
// flags are set and confirmed, other flags kept.
void tst_CImapStore::addReadAndFlags()
{
    auto store = Open(m_server);
    const QString folder = store->CreateFolder(store->RootFolderId(), QStringLiteral("Flags"));
    const QString id = store->AddMessage(folder, kMail, false, true);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+:\\d{10}$")).match(id).hasMatch(), qPrintable(id));

    QByteArray crlf = kMail;
    crlf.replace("\n", "\r\n");
    const QList<ST_BACKEND_MESSAGE> listed = store->ListMessages(folder);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed[0].Id, id);
    QCOMPARE(listed[0].Size, qint64(crlf.size()));
    QVERIFY(!listed[0].Seen);
    QVERIFY(listed[0].Flagged);
    QVERIFY(listed[0].FileTime.isValid());
    QCOMPARE(store->ReadMessage(folder, id), crlf);
    QCOMPARE(store->ReadHeaderBlock(folder, id), crlf.left(crlf.indexOf("\r\n\r\n") + 2));
    QCOMPARE(ServerFlags(folder, id), QByteArray("\\Flagged"));

    QVERIFY(m_server.Doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"),
                              m_server.User(), QStringLiteral("$Important"), QStringLiteral("mailbox"),
                              folder, QStringLiteral("uid"), QString::number(Uid(id))}));
    store->SetFlags(folder, id, true, false);
    QCOMPARE(ServerFlags(folder, id), QByteArray("\\Seen $Important"));
    const ST_BACKEND_MESSAGE info = store->MessageInfo(folder, id);
    QVERIFY(info.Seen);
    QVERIFY(!info.Flagged);
    QCOMPARE(info.Size, qint64(crlf.size()));

    // The answered flag is set and taken off alone, and a header rewrite keeps it.
    store->SetAnswered(folder, id, true);
    const QByteArray answered = ServerFlags(folder, id);
    QVERIFY2(answered.contains("\\Answered") && answered.contains("\\Seen") &&
                 answered.contains("$Important"),
             answered.constData());
    QVERIFY(store->MessageInfo(folder, id).Answered);
    const QString rewritten = store->SetHeaders(folder, id, {{"X-Test", "1"}});
    QVERIFY(store->MessageInfo(folder, rewritten).Answered);
    store->SetAnswered(folder, rewritten, false);
    QVERIFY(!store->MessageInfo(folder, rewritten).Answered);
    QVERIFY(!ServerFlags(folder, rewritten).contains("Answered"));

    // A restored message comes back with its flags and its stored time.
    ST_BACKEND_MESSAGE state;
    state.Seen = true;
    state.Answered = true;
    state.FileTime = QDateTime(QDate(2020, 2, 29), QTime(12, 30, 0), Qt::UTC);
    const QString restored = store->RestoreMessage(folder, kMail, state);
    const ST_BACKEND_MESSAGE back = store->MessageInfo(folder, restored);
    QVERIFY(back.Seen && back.Answered && !back.Flagged);
    QCOMPARE(back.FileTime.toUTC(), state.FileTime);

    QVERIFY_THROWS_EXCEPTION(CStoreError, store->ReadMessage(folder, QStringLiteral("1:x")));
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->ReadMessage(folder, QStringLiteral("12")));
    QVERIFY_THROWS_EXCEPTION(CStoreError,
                             store->ReadMessage(folder, id.section(':', 0, 0) + QStringLiteral(":1")));
    QVERIFY_THROWS_EXCEPTION(
        CStoreError, store->MessageInfo(folder, id.section(':', 0, 0) + QStringLiteral(":0000000999")));
}

// Keywords are listed, set exactly, and kept by a header rewrite and a restore; other flags stay.
void tst_CImapStore::keywords()
{
    auto store = Open(m_server);
    const QString folder = store->CreateFolder(store->RootFolderId(), QStringLiteral("Keywords"));
    const QString id = store->AddMessage(folder, kMail, true, false);
    QVERIFY(
        m_server.Doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"),
                          m_server.User(), QStringLiteral("\\Draft $Important"), QStringLiteral("mailbox"),
                          folder, QStringLiteral("uid"), QString::number(Uid(id))}));
    ST_BACKEND_MESSAGE info = store->ListMessages(folder).value(0);
    QCOMPARE(info.Keywords, QStringList{QStringLiteral("$Important")});
    QCOMPARE(info.OtherFlags, QStringLiteral("$Important \\Draft"));

    store->SetKeywords(folder, id, {QStringLiteral("$Label1"), QStringLiteral("work")});
    QCOMPARE(store->MessageInfo(folder, id).Keywords,
             (QStringList{QStringLiteral("$Label1"), QStringLiteral("work")}));
    QByteArray flags = ServerFlags(folder, id);
    QVERIFY2(!flags.contains("$Important") && flags.contains("\\Draft") && flags.contains("\\Seen"),
             flags.constData());

    const QString rewritten = store->SetHeaders(folder, id, {{"X-Test", "1"}});
    info = store->MessageInfo(folder, rewritten);
    QCOMPARE(info.Keywords, (QStringList{QStringLiteral("$Label1"), QStringLiteral("work")}));
    QVERIFY(info.Seen && info.OtherFlags.contains(QStringLiteral("\\Draft")));

    ST_BACKEND_MESSAGE state;
    state.OtherFlags = QStringLiteral("$Forwarded \\Draft");
    state.FileTime = QDateTime(QDate(2020, 2, 29), QTime(12, 30, 0), Qt::UTC);
    const QString restored = store->RestoreMessage(folder, kMail, state);
    QCOMPARE(store->MessageInfo(folder, restored).OtherFlags, QStringLiteral("$Forwarded \\Draft"));
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->SetKeywords(folder, restored, {QStringLiteral("\\Seen")}));
}

void tst_CImapStore::deleteFolder_data()
{
    QTest::addColumn<QString>("holds"); // "message", "folder" or nothing
    QTest::addColumn<bool>("removed");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("a message") << QStringLiteral("message") << false;
    QTest::newRow("a folder") << QStringLiteral("folder") << false;
}

// Only an empty folder is removed: a message or a sub-folder keeps it, and the inbox always stays.
void tst_CImapStore::deleteFolder()
{
    QFETCH(QString, holds);
    QFETCH(bool, removed);
    auto store = Open(m_server);
    const QString folder =
        store->CreateFolder(store->RootFolderId(), QStringLiteral("Gone%1").arg(QTest::currentDataTag()));
    if (holds == QLatin1String("message"))
        QVERIFY(m_server.Save(folder, kMail));
    if (holds == QLatin1String("folder"))
        store->CreateFolder(folder, QStringLiteral("Sub"));
    if (!removed)
    {
        QVERIFY_THROWS_EXCEPTION(CStoreError, store->DeleteFolder(folder));
        QVERIFY(store->FolderExists(folder));
        QCOMPARE(ServerCount(folder), holds == QLatin1String("message") ? 1 : 0);
        // Checked under another name, it has its own name back and no second folder is left.
        const QStringList names = Open(m_server)->ChildFolderIds(store->RootFolderId());
        QVERIFY2(names.filter(QStringLiteral("-removing-")).isEmpty(), qPrintable(names.join(u',')));
        return;
    }
    store->DeleteFolder(folder);
    QVERIFY(!store->FolderExists(folder));
    QVERIFY(!Open(m_server)->FolderExists(folder));
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->DeleteFolder(QStringLiteral("INBOX")));
}

// Sorting a folder reads every header block: a few commands, never one per message.
void tst_CImapStore::headerBlocksInBatches()
{
    auto store = Open(m_server);
    const QString folder = store->CreateFolder(store->RootFolderId(), QStringLiteral("Many"));
    for (int i = 0; i < 300; ++i)
        QVERIFY(m_server.Save(folder, Mail("Batch", QByteArray::number(i) + "@example.org")));
    const QList<ST_BACKEND_MESSAGE> listed = store->ListMessages(folder);
    QCOMPARE(listed.size(), 300);
    TakeLog();
    for (const ST_BACKEND_MESSAGE& message : listed)
        QVERIFY(store->ReadHeaderBlock(folder, message.Id).contains("Subject: Batch"));
    const QStringList sent = SentCommands(TakeLog());
    QVERIFY2(sent.size() <= 4, qPrintable(sent.join(QLatin1Char('\n'))));
    // Reading never marked anything read.
    QVERIFY(!store->MessageInfo(folder, listed.last().Id).Seen);

    // A run reads an item's record and bytes several times: one command for the bytes, the records
    // from the listing.
    TakeLog();
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const ST_BACKEND_MESSAGE& message : listed)
        {
            QCOMPARE(store->MessageInfo(folder, message.Id).Size, message.Size);
            QVERIFY(store->ReadMessage(folder, message.Id).contains("Subject: Batch"));
        }
    }
    const QStringList reads = SentCommands(TakeLog());
    QVERIFY2(reads.size() <= listed.size() + 4, qPrintable(QString::number(reads.size())));
}

void tst_CImapStore::sourceReadsAhead_data()
{
    QTest::addColumn<int>("step");      // every step-th message is read
    QTest::addColumn<int>("readers");   // threads reading at once
    QTest::addColumn<int>("readFirst"); // read before the reads end; the rest is read after
    QTest::newRow("every message, two readers") << 1 << 2 << 40;
    QTest::newRow("every third, two readers") << 3 << 2 << 14;
    QTest::newRow("every third, one reader stops early") << 3 << 1 << 5;
}

// The messages the readers said they read are fetched ahead, in a few commands, while they read on
// other threads: each read gives its own message, a message expunged by another session is gone for
// itself only, no message the readers did not name is fetched, and reads that come after the end of
// the reads (a stop) still give their messages.
void tst_CImapStore::sourceReadsAhead()
{
    QFETCH(int, step);
    QFETCH(int, readers);
    QFETCH(int, readFirst);
    auto store = Open(m_server);
    const QString folder = store->CreateFolder(
        store->RootFolderId(), QStringLiteral("Ahead%1%2%3").arg(step).arg(readers).arg(readFirst));
    for (int i = 0; i < 40; ++i)
    {
        const QByteArray n = QByteArray::number(i);
        QVERIFY(
            m_server.Save(folder, Mail(("Ahead " + n + ".").constData(), (n + "@example.org").constData())));
    }
    const QList<ST_BACKEND_MESSAGE> listed = store->ListMessages(folder);
    QCOMPARE(listed.size(), 40);
    QStringList ids;
    for (const ST_BACKEND_MESSAGE& message : listed)
        ids.append(message.Id);
    const std::shared_ptr<const CMessageSource> source = store->MessageSource(folder, ids);
    const qsizetype expunged = 6;
    QVERIFY(m_server.Doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), m_server.User(),
                              QStringLiteral("mailbox"), folder, QStringLiteral("uid"),
                              QString::number(Uid(ids[expunged]))}));
    std::vector<qsizetype> order;
    for (qsizetype i = 0; i < source->Count(); i += step)
        order.push_back(i);
    QSet<quint32> planned;
    for (const qsizetype i : order)
        planned.insert(Uid(ids[i]));

    TakeLog();
    std::vector<QByteArray> bodies(size_t(source->Count()));
    std::vector<QString> errors(size_t(source->Count()));
    source->BeginReads(order);
    {
        std::atomic<int> next{0};
        std::vector<std::jthread> threads;
        for (int t = 0; t < readers; ++t)
        {
            threads.emplace_back(
                [&]()
                {
                    for (int k = next++; k < readFirst && k < int(order.size()); k = next++)
                    {
                        const qsizetype i = order[size_t(k)];
                        try
                        {
                            bodies[size_t(i)] = source->Read(i);
                        }
                        catch (const CStoreError& error)
                        {
                            errors[size_t(i)] = error.Message();
                        }
                    }
                });
        }
    }
    source->EndReads();
    for (size_t k = size_t(readFirst); k < order.size(); ++k)
    {
        const qsizetype i = order[k];
        try
        {
            bodies[size_t(i)] = source->Read(i);
        }
        catch (const CStoreError& error)
        {
            errors[size_t(i)] = error.Message();
        }
    }
    QVERIFY(source->Failure().isEmpty());

    for (const qsizetype i : order)
    {
        if (i == expunged)
        {
            QVERIFY2(errors[size_t(i)].endsWith(QLatin1String(" is gone")), qPrintable(errors[size_t(i)]));
            continue;
        }
        QVERIFY2(errors[size_t(i)].isEmpty(), qPrintable(errors[size_t(i)]));
        QVERIFY2(bodies[size_t(i)].contains("Subject: Ahead " + QByteArray::number(i) + "."),
                 bodies[size_t(i)].constData());
    }
    const QStringList sent = SentCommands(TakeLog());
    int commands = 0;
    const QList<quint32> uids = BodyFetchUids(sent, &commands);
    const QSet<quint32> fetched(uids.cbegin(), uids.cend());
    // Reads after the end are read as they come, with the next messages; before it, only those named.
    if (readFirst >= qsizetype(order.size()))
        QVERIFY2(fetched == planned, qPrintable(sent.join(QLatin1Char('\n'))));
    else
        QVERIFY2(fetched.contains(planned), qPrintable(sent.join(QLatin1Char('\n'))));
    QVERIFY2(commands <= 3, qPrintable(sent.join(QLatin1Char('\n'))));
}

void tst_CImapStore::readAheadBesideOtherCalls_data()
{
    QTest::addColumn<QString>("between"); // what the caller does while the messages are fetched ahead
    QTest::newRow("reads records and header blocks") << QStringLiteral("calls");
    QTest::newRow("reads out of the order told") << QStringLiteral("jump");
    QTest::newRow("changes a message") << QStringLiteral("change");
    QTest::newRow("stops") << QStringLiteral("stop");
}

// The messages of a ReadAhead list are fetched ahead, in that order, on another thread, while the
// caller goes on using the store: each read gives its own message, a message expunged by another
// session is gone for itself only, no message is fetched twice when the reads come in the order told,
// reads out of that order still give their messages, a change made meanwhile reaches the server, and
// a stop ends the fetching ahead (the reads still to fetch fail, none hangs).
void tst_CImapStore::readAheadBesideOtherCalls()
{
    QFETCH(QString, between);
    auto store = Open(m_server);
    std::stop_source stop;
    store->SetStopToken(stop.get_token());
    const QString folder = store->CreateFolder(store->RootFolderId(), QStringLiteral("Told") + between);
    // Large enough for several commands and for the bound of what is fetched ahead.
    const QByteArray padding = QByteArray(100, 'x').append('\n').repeated(1000);
    const int count = 120;
    for (int i = 0; i < count; ++i)
    {
        const QByteArray n = QByteArray::number(i);
        QVERIFY(store
                    ->AddMessage(folder,
                                 Mail(("Told " + n + ".").constData(), (n + "@example.org").constData()) +
                                     padding,
                                 false, false)
                    .size() > 0);
    }
    const QList<ST_BACKEND_MESSAGE> listed = store->ListMessages(folder);
    QCOMPARE(listed.size(), count);
    // Told in another order than the listing's.
    QStringList told;
    for (qsizetype i = count - 1; i >= 0; --i)
        told.append(listed[i].Id);
    const QString expunged = told[7];
    QVERIFY(m_server.Doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), m_server.User(),
                              QStringLiteral("mailbox"), folder, QStringLiteral("uid"),
                              QString::number(Uid(expunged))}));
    QList<qsizetype> reads;
    for (qsizetype k = 0; k < count; ++k)
        reads.append(k);
    if (between == QLatin1String("jump"))
    {
        // Ahead past what was fetched, then back.
        reads = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        for (qsizetype k = 90; k < count; ++k)
            reads.append(k);
        for (qsizetype k = 10; k < 90; ++k)
            reads.append(k);
    }

    TakeLog();
    store->ReadAhead(folder, told);
    int failed = 0;
    for (qsizetype k = 0; k < reads.size(); ++k)
    {
        const QString& id = told[reads[k]];
        const QByteArray subject = "Subject: Told " + QByteArray::number(count - 1 - reads[k]) + ".";
        if (between == QLatin1String("stop") && k == 20)
            stop.request_stop();
        if (between == QLatin1String("change") && k == 20)
            store->SetFlags(folder, told[40], true, false);
        try
        {
            const QByteArray body = store->ReadMessage(folder, id);
            QVERIFY2(id != expunged, qPrintable(id));
            QVERIFY2(body.contains(subject) && body.size() == listed[count - 1 - reads[k]].Size,
                     qPrintable(id));
        }
        catch (const CStoreError& error)
        {
            if (between == QLatin1String("stop") && k >= 20)
            {
                ++failed;
                continue;
            }
            QCOMPARE(id, expunged);
            QVERIFY2(error.Message().endsWith(QLatin1String(" is gone")), qPrintable(error.Message()));
        }
        if (between == QLatin1String("calls") && id != expunged)
        {
            QCOMPARE(store->MessageInfo(folder, id).Size, listed[count - 1 - reads[k]].Size);
            const QString other = told[(reads[k] + 60) % count];
            if (other != expunged)
                QVERIFY(store->ReadHeaderBlock(folder, other).contains("Subject: Told "));
        }
    }
    if (between == QLatin1String("stop"))
    {
        // What was fetched before the stop is still read (checked above); what was not, fails.
        QVERIFY(failed > 0);
        return;
    }
    const QStringList sent = SentCommands(TakeLog());
    if (between == QLatin1String("change"))
        QCOMPARE(ServerFlags(folder, told[40]), QByteArray("\\Seen"));
    if (between != QLatin1String("calls"))
        return;
    QSet<quint32> fetched;
    int commands = 0;
    for (const quint32 uid : BodyFetchUids(sent, &commands))
    {
        QVERIFY2(!fetched.contains(uid), qPrintable(sent.join(QLatin1Char('\n'))));
        fetched.insert(uid);
    }
    QVERIFY2(commands <= 10, qPrintable(sent.join(QLatin1Char('\n'))));
}

// Copy, move and delete, each checked on the server.
void tst_CImapStore::copyMoveDelete()
{
    auto store = Open(m_server);
    const QString root = store->RootFolderId();
    const QString source = store->CreateFolder(root, QStringLiteral("Source"));
    const QString target = store->CreateFolder(root, QStringLiteral("Target"));
    const QString id = store->AddMessage(source, kMail, true, false);
    const QByteArray original = store->ReadMessage(source, id);

    const QString copy = store->CopyMessage(source, id, target);
    QCOMPARE(store->ReadMessage(target, copy), original);
    QCOMPARE(ServerFlags(target, copy), QByteArray("\\Seen"));
    QCOMPARE(ServerCount(source), 1);

    TakeLog();
    const QString moved = store->MoveMessage(source, id, target);
    QVERIFY(AnySent(SentCommands(TakeLog()), QStringLiteral("UID MOVE")));
    QCOMPARE(store->ReadMessage(target, moved), original);
    QCOMPARE(ServerCount(source), 0);
    QCOMPARE(ServerCount(target), 2);
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->ReadMessage(source, id));

    // Only the one message goes: another one marked \Deleted by the user stays.
    const QString marked = store->AddMessage(target, Mail("Marked", "m@example.org"), false, false);
    QVERIFY(m_server.Doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"),
                              m_server.User(), QStringLiteral("\\Deleted"), QStringLiteral("mailbox"), target,
                              QStringLiteral("uid"), QString::number(Uid(marked))}));
    TakeLog();
    store->DeleteMessage(target, copy);
    const QStringList sent = SentCommands(TakeLog());
    QVERIFY(AnySent(sent, QStringLiteral("UID EXPUNGE")));
    QVERIFY(!AnySent(sent, QStringLiteral("EXPUNGE")));
    QCOMPARE(ServerCount(target), 2);
    QCOMPARE(ServerFlags(target, marked), QByteArray("\\Deleted"));
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->DeleteMessage(target, copy));
    QCOMPARE(store->ListMessages(target).size(), 1);
}

void tst_CImapStore::newMessageNamedWrongly_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("copy") << QStringLiteral("copy");
    QTest::newRow("move") << QStringLiteral("move");
    QTest::newRow("store") << QStringLiteral("store");
}

// A server may answer a copy, move or store with the UID of another message than the one it made:
// Dovecot does, now and then, once it has taken over the lock of a session killed while that stored
// into the folder, and names the message the killed session left there. A proxy in front of the
// test's Dovecot names the message just below the new one: a copy of the same mail with another Date
// line (so of the same size), as a move cut short leaves in the Trash. The store answers with the
// message it made, and the other one stays as it is.
void tst_CImapStore::newMessageNamedWrongly()
{
    QFETCH(QString, change);
    const CImapProxy proxy(m_server, QStringLiteral("imap_misnaming_proxy.py"));
    QVERIFY2(proxy.Port() > 0, qPrintable(proxy.Error()));

    auto direct = Open(m_server);
    const QString source = direct->CreateFolder(direct->RootFolderId(), QStringLiteral("Named ") + change);
    const QString target = direct->CreateFolder(direct->RootFolderId(), QStringLiteral("Named in ") + change);
    const QByteArray mail = Mail("Named wrongly", "named@example.org");
    QByteArray left = mail;
    left.replace("10:00:00", "11:00:00");
    const QString leftId = direct->AddMessage(target, left, true, false);
    const QString id = direct->AddMessage(source, mail, true, false);

    auto proxied = Open(m_server, QStringLiteral("none"), QStringLiteral("127.0.0.1"), 30, proxy.Port());
    const QString made = change == QLatin1String("copy")   ? proxied->CopyMessage(source, id, target)
                         : change == QLatin1String("move") ? proxied->MoveMessage(source, id, target)
                                                           : proxied->AddMessage(target, mail, true, false);
    QVERIFY2(made != leftId, "the store took the server's word for another message");
    QByteArray crlf = mail;
    crlf.replace("\n", "\r\n");
    left.replace("\n", "\r\n");
    QCOMPARE(direct->ReadMessage(target, made), crlf);
    QCOMPARE(direct->ReadMessage(target, leftId), left);
    QCOMPARE(ServerCount(target), 2);
    QCOMPARE(ServerCount(source), change == QLatin1String("move") ? 0 : 1);
}

// A header change stores the changed message, then removes the old one: the id changes, every other
// byte stays.
void tst_CImapStore::setHeadersReplacesTheMessage()
{
    auto store = Open(m_server);
    const QString folder = store->CreateFolder(store->RootFolderId(), QStringLiteral("Headers"));
    const QString id = store->AddMessage(folder, kMail, true, true);
    const QDateTime stored = store->MessageInfo(folder, id).FileTime;
    QVERIFY(!store->ReadMessage(folder, id).contains("X-Message-Flag"));
    const QString newId = store->SetHeaders(folder, id, {{"X-Message-Flag", "This message is duplicate"}});
    QVERIFY(newId != id);
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->ReadMessage(folder, id));
    QCOMPARE(ServerCount(folder), 1);
    QByteArray expected = kMail;
    expected.replace("\n\nThe numbers", "\nX-Message-Flag: This message is duplicate\n\nThe numbers");
    expected.replace("\n", "\r\n");
    QCOMPARE(store->ReadMessage(folder, newId), expected);
    const ST_BACKEND_MESSAGE info = store->MessageInfo(folder, newId);
    QVERIFY(info.Seen && info.Flagged);
    QCOMPARE(info.FileTime, stored);
}

void tst_CImapStore::setHeadersAfterACutShortRewrite_data()
{
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<int>("expectedCount");
    QTest::newRow("changed copy of the same time: taken") << 0 << 1;
    QTest::newRow("the same bytes stored at another time: a message of its own") << 60 << 2;
}

// A rewrite cut short after the changed copy was stored and before the old one went left both. Doing
// the change again takes that copy instead of storing a second one; a message that only has the same
// bytes (stored at another time) is not it.
void tst_CImapStore::setHeadersAfterACutShortRewrite()
{
    QFETCH(int, secondsLater);
    QFETCH(int, expectedCount);
    auto store = Open(m_server);
    const QString folder = store->CreateFolder(
        store->RootFolderId(), QStringLiteral("CutShort%1").arg(QString::number(secondsLater)));
    const QString id = store->AddMessage(folder, kMail, true, false);
    QByteArray changed = kMail;
    changed.replace("\n\nThe numbers", "\nX-Message-Flag: This message is duplicate\n\nThe numbers");
    ST_BACKEND_MESSAGE state;
    state.Seen = true;
    state.FileTime = store->MessageInfo(folder, id).FileTime.addSecs(secondsLater);
    const QString leftover = store->RestoreMessage(folder, changed, state);
    QCOMPARE(ServerCount(folder), 2);

    const QString newId = store->SetHeaders(folder, id, {{"X-Message-Flag", "This message is duplicate"}});
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->ReadMessage(folder, id));
    QCOMPARE(ServerCount(folder), expectedCount);
    QCOMPARE(newId == leftover, expectedCount == 1);
    changed.replace("\n", "\r\n");
    QCOMPARE(store->ReadMessage(folder, newId), changed);
    QCOMPARE(store->ReadMessage(folder, leftover), changed);

    // Done once more, the change alters no byte: the message stays, under its id.
    QCOMPARE(store->SetHeaders(folder, newId, {{"X-Message-Flag", "This message is duplicate"}}), newId);
    QCOMPARE(ServerCount(folder), expectedCount);
}

void tst_CImapStore::certificates_data()
{
    QTest::addColumn<QString>("security");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("otherCa");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("tls by name") << "tls"
                                 << "localhost" << false << QString();
    QTest::newRow("tls by address") << "tls"
                                    << "127.0.0.1" << false << QString();
    QTest::newRow("starttls by name") << "starttls"
                                      << "localhost" << false << QString();
    QTest::newRow("tls, unknown CA") << "tls"
                                     << "localhost" << true << "issuer unknown";
    QTest::newRow("starttls, unknown CA") << "starttls"
                                          << "127.0.0.1" << true << "issuer unknown";
}

// The chain and the name are checked before anything is sent; a refused server never sees a login.
void tst_CImapStore::certificates()
{
    QFETCH(QString, security);
    QFETCH(QString, host);
    QFETCH(bool, otherCa);
    QFETCH(QString, refusal);
    ST_IMAP_ACCOUNT account;
    account.StoreName = QStringLiteral("Work");
    account.Host = host;
    account.Port = security == QLatin1String("tls") ? m_server.TlsPort() : m_server.PlainPort();
    account.Security = security;
    account.User = m_server.User();
    account.PasswordCommand = QStringLiteral("echo '%1'").arg(m_server.Password());
    account.CaFile = otherCa ? m_server.OtherCaFile() : m_server.CaFile();
    const QByteArray logBefore = m_server.Log();
    CImapStore store(QStringLiteral("Work"), account);
    if (refusal.isEmpty())
    {
        QCOMPARE(store.ChildFolderIds(store.RootFolderId()).first(), QStringLiteral("INBOX"));
        return;
    }
    try
    {
        store.ListMessages(QStringLiteral("INBOX"));
        QFAIL("the certificate was accepted");
    }
    catch (const CStoreError& error)
    {
        QVERIFY2(error.Message().contains(refusal), qPrintable(error.Message()));
    }
    const QStringList sent = SentCommands(TakeLog());
    QVERIFY2(!LoginSent(sent) && !AnySent(sent, QStringLiteral("LIST")),
             qPrintable(sent.join(QLatin1Char('\n'))));
    QVERIFY(!m_server.Log().mid(logBefore.size()).contains("Login: user"));
}

// A name the certificate does not hold is refused; a server without STARTTLS is never used in clear.
void tst_CImapStore::starttlsRequired()
{
    CDovecotServer wrongName;
    QVERIFY2(wrongName.Start({.WrongCertName = true}), qPrintable(wrongName.Error()));
    try
    {
        Open(wrongName, QStringLiteral("tls"), QStringLiteral("localhost"))
            ->ListMessages(QStringLiteral("INBOX"));
        QFAIL("a certificate for another name was accepted");
    }
    catch (const CStoreError& error)
    {
        QVERIFY2(error.Message().contains(QLatin1String("name does not match")), qPrintable(error.Message()));
    }
    QVERIFY(!wrongName.Log().contains("Login: user"));

    CDovecotServer clear;
    QVERIFY2(clear.Start({.StartTls = false}), qPrintable(clear.Error()));
    TakeLog();
    try
    {
        Open(clear, QStringLiteral("starttls"), QStringLiteral("127.0.0.1"))
            ->ListMessages(QStringLiteral("INBOX"));
        QFAIL("a server without STARTTLS was used");
    }
    catch (const CStoreError& error)
    {
        QVERIFY2(error.Message().contains(QLatin1String("STARTTLS")), qPrintable(error.Message()));
    }
    QVERIFY(!LoginSent(SentCommands(TakeLog())));
    QVERIFY(!clear.Log().contains("Login: user"));
    // The same server in clear, when the profile says so (127.0.0.1 only), works.
    QCOMPARE(Open(clear, QStringLiteral("none"), QStringLiteral("127.0.0.1"))
                 ->ListMessages(QStringLiteral("INBOX"))
                 .size(),
             0);
}

// The password comes from the command or the UI service; it is in no log and no error.
void tst_CImapStore::passwords()
{
    const QString password = m_server.Password();
    {
        auto store = Open(m_server);
        store->ListMessages(QStringLiteral("INBOX"));
        const QStringList log = TakeLog();
        QVERIFY(!log.isEmpty());
        QVERIFY2(LoginSent(SentCommands(log)), qPrintable(log.join(QLatin1Char('\n'))));
        for (const QString& line : log)
            QVERIFY2(!line.contains(password), qPrintable(line));
    }
    const auto failure = [&](const QString& command) -> QString
    {
        ST_IMAP_ACCOUNT account;
        account.StoreName = QStringLiteral("Work");
        account.Host = QStringLiteral("localhost");
        account.Port = m_server.TlsPort();
        account.Security = QStringLiteral("tls");
        account.User = m_server.User();
        account.PasswordCommand = command;
        account.CaFile = m_server.CaFile();
        CImapStore store(QStringLiteral("Work"), account);
        try
        {
            store.ListMessages(QStringLiteral("INBOX"));
        }
        catch (const CStoreError& error)
        {
            return error.Message();
        }
        return QString();
    };
    QString message = failure(QStringLiteral("echo not-the-password; exit 3"));
    QVERIFY2(message.contains(QLatin1String("password command failed (exit code 3)")), qPrintable(message));
    QVERIFY(!message.contains(QLatin1String("not-the-password")));
    message = failure(QStringLiteral("echo wrong-password"));
    QVERIFY2(message.contains(QLatin1String("refused the login")), qPrintable(message));
    QVERIFY(!message.contains(QLatin1String("wrong-password")));
    // Without a command the UI service is asked; the headless one answers nobody.
    message = failure(QString());
    QVERIFY2(message.contains(QLatin1String("no password")), qPrintable(message));
    for (const QString& line : TakeLog())
        QVERIFY2(!line.contains(QLatin1String("wrong-password")) && !line.contains(password),
                 qPrintable(line));
    QVERIFY(!m_server.Log().contains(password.toUtf8()));
}

// Without a command the password is asked for once per program run; a refused one is asked again.
void tst_CImapStore::askedPassword()
{
    CPasswordAnswers answers;
    answers.Answers = {QStringLiteral("wrong"), m_server.Password()};
    CUiService::SetInstance(&answers);
    const auto restore = qScopeGuard([] { CUiService::SetInstance(nullptr); });
    ST_IMAP_ACCOUNT account;
    account.StoreName = QStringLiteral("Asked");
    account.Host = QStringLiteral("localhost");
    account.Port = m_server.TlsPort();
    account.Security = QStringLiteral("tls");
    account.User = m_server.User();
    account.CaFile = m_server.CaFile();
    {
        CImapStore store(QStringLiteral("Asked"), account);
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.ListMessages(QStringLiteral("INBOX")));
        store.ListMessages(QStringLiteral("INBOX"));
    }
    CImapStore again(QStringLiteral("Asked"), account);
    again.ListMessages(QStringLiteral("INBOX"));
    QCOMPARE(answers.Prompts.size(), 2);
    QVERIFY2(answers.Prompts[0].contains(QLatin1String("ann")) &&
                 answers.Prompts[0].contains(QLatin1String("localhost")),
             qPrintable(answers.Prompts[0]));
}

void tst_CImapStore::withoutMoveAndUidPlus_data()
{
    QTest::addColumn<bool>("hideUidPlus");
    QTest::newRow("no MOVE") << false;
    QTest::newRow("no MOVE, no UIDPLUS") << true;
}

// A move is a copy, confirmed, then a delete; without UIDPLUS the new UID is found by its Message-ID
// and size, and the original stays marked \Deleted: never a plain EXPUNGE.
void tst_CImapStore::withoutMoveAndUidPlus()
{
    QFETCH(bool, hideUidPlus);
    CDovecotServer server;
    QVERIFY2(server.Start({.HideMove = true, .HideUidPlus = hideUidPlus}), qPrintable(server.Error()));
    auto store = Open(server);
    const QString root = store->RootFolderId();
    const QString source = store->CreateFolder(root, QStringLiteral("Source"));
    const QString target = store->CreateFolder(root, QStringLiteral("Target"));
    const QString id = store->AddMessage(source, kMail, false, false);
    const QString other = store->AddMessage(source, Mail("Other", "o@example.org"), false, false);
    QCOMPARE(store->ListMessages(source).size(), 2);
    const QByteArray original = store->ReadMessage(source, id);

    TakeLog();
    QString moved;
    if (hideUidPlus)
    {
        QVERIFY_THROWS_EXCEPTION(CStoreError, store->MoveMessage(source, id, target));
        const QList<ST_BACKEND_MESSAGE> inTarget = store->ListMessages(target);
        QCOMPARE(inTarget.size(), 1);
        moved = inTarget[0].Id;
        // The original is marked, not removed, and the listing leaves it out.
        QVERIFY(server.Doveadm({QStringLiteral("-f"), QStringLiteral("flow"), QStringLiteral("fetch"),
                                QStringLiteral("-u"), server.User(), QStringLiteral("flags"),
                                QStringLiteral("mailbox"), source, QStringLiteral("uid"),
                                QString::number(Uid(id))}));
        QVERIFY(server.LastDoveadmOutput().contains("\\Deleted"));
        QCOMPARE(store->ListMessages(source).size(), 1);
    }
    else
    {
        moved = store->MoveMessage(source, id, target);
        QCOMPARE(store->ListMessages(source).size(), 1);
    }
    const QStringList sent = SentCommands(TakeLog());
    QVERIFY(!AnySent(sent, QStringLiteral("UID MOVE")));
    QVERIFY(AnySent(sent, QStringLiteral("UID COPY")));
    QVERIFY(!AnySent(sent, QStringLiteral("EXPUNGE")));
    QCOMPARE(AnySent(sent, QStringLiteral("UID EXPUNGE")), !hideUidPlus);
    QCOMPARE(store->ReadMessage(target, moved), original);
    QCOMPARE(store->ReadMessage(source, other).contains("Subject: Other"), true);

    // Copy and append find the new message's id without COPYUID or APPENDUID.
    const QString copy = store->CopyMessage(source, other, target);
    QVERIFY(store->ReadMessage(target, copy).contains("Subject: Other"));
    const QString added = store->AddMessage(target, Mail("Added", "a@example.org"), true, false);
    QVERIFY(store->ReadMessage(target, added).contains("Subject: Added"));
}

// After the folder's UIDVALIDITY changed, the old ids name no message, even where the UID is taken.
void tst_CImapStore::uidValidityChanged()
{
    auto store = Open(m_server);
    const QString folder = store->CreateFolder(store->RootFolderId(), QStringLiteral("Validity"));
    const QString id = store->AddMessage(folder, kMail, false, false);
    QVERIFY(m_server.Doveadm({QStringLiteral("mailbox"), QStringLiteral("update"),
                              QStringLiteral("--uid-validity"),
                              QString::number(id.section(':', 0, 0).toUInt() + 7), QStringLiteral("-u"),
                              m_server.User(), folder}));
    auto later = Open(m_server);
    for (CImapStore* s : {store.get(), later.get()})
    {
        QVERIFY_THROWS_EXCEPTION(CStoreError, s->ReadMessage(folder, id));
        QVERIFY_THROWS_EXCEPTION(CStoreError, s->MessageInfo(folder, id));
        QVERIFY_THROWS_EXCEPTION(CStoreError, s->DeleteMessage(folder, id));
        QVERIFY_THROWS_EXCEPTION(CStoreError, s->SetFlags(folder, id, true, true));
    }
    QCOMPARE(ServerCount(folder), 1);
    const QList<ST_BACKEND_MESSAGE> listed = later->ListMessages(folder);
    QCOMPARE(listed.size(), 1);
    QVERIFY(listed[0].Id != id);
    QCOMPARE(Uid(listed[0].Id), Uid(id));
}

// A message another client expunged is gone for that item alone.
void tst_CImapStore::expungedByAnotherSession()
{
    auto store = Open(m_server);
    const QString folder = store->CreateFolder(store->RootFolderId(), QStringLiteral("Shared"));
    for (const char* n : {"1", "2", "3"})
        QVERIFY(m_server.Save(folder, Mail(n, n)));
    const QList<ST_BACKEND_MESSAGE> listed = store->ListMessages(folder);
    QCOMPARE(listed.size(), 3);
    QVERIFY(m_server.Doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), m_server.User(),
                              QStringLiteral("mailbox"), folder, QStringLiteral("uid"),
                              QString::number(Uid(listed[1].Id))}));
    QVERIFY(store->ReadMessage(folder, listed[0].Id).contains("Subject: 1"));
    try
    {
        store->ReadMessage(folder, listed[1].Id);
        QFAIL("an expunged message was read");
    }
    catch (const CStoreError& error)
    {
        QVERIFY2(error.Message().endsWith(QLatin1String(" is gone")), qPrintable(error.Message()));
    }
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->ReadHeaderBlock(folder, listed[1].Id));
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->DeleteMessage(folder, listed[1].Id));
    QVERIFY(store->ReadMessage(folder, listed[2].Id).contains("Subject: 3"));
    QCOMPARE(ServerCount(folder), 2);
}

// A server that cannot read a message refuses the FETCH with NO and sends nothing for it: that read
// fails with the store's error, the connection stays usable, and the message reads once it can.
void tst_CImapStore::readRefusedByTheServer()
{
    CDovecotServer server;
    ST_DOVECOT_OPTIONS options;
    options.RefuseFailedFetch = true;
    QVERIFY2(server.Start(options), qPrintable(server.Error()));
    auto store = Open(server);
    const QString inbox = QStringLiteral("INBOX");
    const QString id = store->AddMessage(inbox, kMail, false, false);
    const QString other = store->AddMessage(inbox, Mail("2", "other"), false, false);
    // The file of the first message is made unreadable for the server.
    QDir cur(server.MaildirPath() + QStringLiteral("/cur"));
    QString path;
    for (const QString& name : cur.entryList(QDir::Files))
    {
        QFile candidate(cur.filePath(name));
        if (candidate.open(QIODevice::ReadOnly) && candidate.readAll().contains("Quarterly report"))
            path = candidate.fileName();
    }
    QVERIFY(!path.isEmpty());
    QFile file(path);
    const QFileDevice::Permissions permissions = file.permissions();
    QVERIFY(file.setPermissions(QFileDevice::Permissions()));

    try
    {
        store->ReadMessage(inbox, id);
        QFAIL("an unreadable message was read");
    }
    catch (const CStoreError& error)
    {
        QVERIFY2(error.Message().contains(QLatin1String("could not be read")), qPrintable(error.Message()));
    }
    QVERIFY(store->ReadMessage(inbox, other).contains("Subject: 2"));
    QVERIFY(file.setPermissions(permissions));
    QVERIFY(store->ReadMessage(inbox, id).contains("Subject: Quarterly report"));
    QVERIFY2(server.Log().contains("Permission denied"), server.Log().right(2000).constData());
}

// A dropped connection fails the command in flight; a read is repeated over a new connection, a
// change is not.
void tst_CImapStore::droppedConnection()
{
    auto store = Open(m_server);
    const QString folder = store->CreateFolder(store->RootFolderId(), QStringLiteral("Dropped"));
    const QString id = store->AddMessage(folder, kMail, false, false);
    QVERIFY2(m_server.KickUser(), qPrintable(m_server.Error()));
    QVERIFY(store->ReadMessage(folder, id).contains("Subject: Quarterly report"));

    QVERIFY2(m_server.KickUser(), qPrintable(m_server.Error()));
    try
    {
        store->SetFlags(folder, id, true, false);
        QFAIL("a change was repeated over a new connection");
    }
    catch (const CStoreError& error)
    {
        QVERIFY2(error.Message().contains(QLatin1String("was lost")), qPrintable(error.Message()));
    }
    QCOMPARE(ServerFlags(folder, id), QByteArray());
    // The next call connects again.
    store->SetFlags(folder, id, true, false);
    QCOMPARE(ServerFlags(folder, id), QByteArray("\\Seen"));
}

// A server that stops answering ends the command after the timeout, not never: the read waits out the
// timeout once on its connection and once on the new one it tries (whose handshake gets no answer
// either), and nothing more, no LOGOUT over the connection given up.
void tst_CImapStore::stalledServer()
{
    CDovecotServer server;
    QVERIFY2(server.Start(), qPrintable(server.Error()));
    auto store = Open(server, QStringLiteral("tls"), QStringLiteral("localhost"), 2);
    const QString id = store->AddMessage(QStringLiteral("INBOX"), kMail, false, false);
    server.Freeze();
    QElapsedTimer timer;
    timer.start();
    QVERIFY_THROWS_EXCEPTION(CStoreError, store->ReadMessage(QStringLiteral("INBOX"), id));
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    server.Thaw();
    QVERIFY(store->ReadMessage(QStringLiteral("INBOX"), id).contains("Subject: Quarterly report"));
}

// One run at a time changes an account; an account with labels is searched, never changed.
void tst_CImapStore::claimForChanges()
{
    QString reason;
    {
        auto first = Open(m_server);
        auto second = Open(m_server);
        QVERIFY2(first->LockForChanges(&reason), qPrintable(reason));
        QVERIFY(!second->LockForChanges(&reason));
        QVERIFY2(!reason.isEmpty(), "a refused claim says why");
    }
    auto later = Open(m_server);
    QVERIFY2(later->LockForChanges(&reason), qPrintable(reason));

    CDovecotServer labelled;
    QVERIFY2(labelled.Start({.Labels = true}), qPrintable(labelled.Error()));
    auto store = Open(labelled);
    reason.clear();
    QVERIFY(!store->LockForChanges(&reason));
    QVERIFY2(reason.contains(QStringLiteral("labels")), qPrintable(reason));
    QVERIFY(!store->ChildFolderIds(store->RootFolderId()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_CImapStore)
#include "tst_CImapStore.moc"
