// The engine over real Maildir stores: which items are duplicates, which copy is kept, what each
// action does to the duplicates, and the folder tree.

#include "../mailstore/component/MaildirFixture.h"

#include "engine/COstrelOutlookFile.h"
#include "engine/IFolderTreeSink.h"
#include "engine/IRunReporter.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace MaildirFixture;

namespace
{
class CRecordingReporter : public IRunReporter
{
public:
    QStringList progressRows;
    QList<ST_RESULT_ROW> results;
    QMap<int, int> counts;
    QStringList statuses;

    int AddProgressRow(const QString& folderText) override
    {
        progressRows.append(folderText);
        return int(progressRows.size()) - 1;
    }
    void SetProgressStatus(int, const QString& text, RunColour) override { statuses.append(text); }
    void SetProgressCount(int row, int count, RunColour) override { counts[row] = count; }
    void SetProgressPercent(int) override {}
    void AddResultRow(const ST_RESULT_ROW& row) override { results.append(row); }
};

class CRecordingTree : public IFolderTreeSink
{
public:
    QStringList lines; // "parent>name icon"
    QMap<int, bool> checked;
    QStringList names;

    int InsertStore(const QString& name) override
    {
        names.append(name);
        lines.append(QStringLiteral("store ") + name);
        return int(names.size()) - 1;
    }
    int InsertFolder(int parent, const QString& name, int icon) override
    {
        names.append(name);
        lines.append(names.at(parent) + QLatin1Char('>') + name + QLatin1Char(' ') + QString::number(icon));
        return int(names.size()) - 1;
    }
    void SetChecked(int item, bool on) override { checked[item] = on; }
    void ShowStatus(const QString&) override {}
};

unsigned char AlwaysStop(void*)
{
    return 1;
}

QDateTime Stored(int minute)
{
    return QDateTime(QDate(2024, 3, 4), QTime(12, minute));
}
} // namespace

class TestEngineMaildir : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void criteriaOneByOne_data();
    void criteriaOneByOne();
    void fingerprintWords();
    void threeIdenticalMailsKeepTheFirst();
    void actions_data();
    void actions();
    void unsafeTargetLeavesItemAlone_data();
    void unsafeTargetLeavesItemAlone();
    void dryRunChangesNothing();
    void nonMailIsNeverACandidate();
    void sameFingerprintNeedsSameMessageId();
    void stopEndsTheSearch();
    void acrossFolders();
    void folderTree();
    void openStoreByNameAndId();

private:
    // Runs steps 1 to 3 on a folder of the store, as the run does, and returns the engine's rows.
    CRecordingReporter Search(const QString& folderPath, int action, const QString& target = QString(),
                              bool dryRun = false, COstrelOutlookFile::StopQuery stop = nullptr);
    QString Dir(const QString& path) const { return FolderDir(m_root, ELayout::PlusPlus, path); }

    QTemporaryDir* m_tmp = nullptr;
    QString m_root;
};

void TestEngineMaildir::init()
{
    m_tmp = new QTemporaryDir;
    m_root = m_tmp->filePath(QStringLiteral("Maildir"));
    MakeStore(m_root, ELayout::PlusPlus);
    UseProfile(m_tmp->path(), {{QStringLiteral("Mailbox"), m_root, QStringLiteral("maildir++")}});
}

void TestEngineMaildir::cleanup()
{
    delete m_tmp;
    m_tmp = nullptr;
}

CRecordingReporter TestEngineMaildir::Search(const QString& folderPath, int action, const QString& target,
                                             bool dryRun, COstrelOutlookFile::StopQuery stop)
{
    CRecordingReporter reporter;
    const int row = reporter.AddProgressRow(folderPath);
    COstrelOutlookFile engine(&reporter, row);
    if (!engine.StartSession())
        qFatal("no session");
    engine.SetStopQuery(stop, nullptr);
    engine.SetDateFilter(1, 0, {}, {});
    engine.SetAction(action, target, 0);
    engine.SetCriteria(1, 1, 1, 0, 0, 0, 0, 0, 0);
    engine.SetDryRun(dryRun);
    QString storeId;
    if (!engine.OpenStore(QStringLiteral("Mailbox"), storeId))
        qFatal("no store");
    CRdoFolderRef folder;
    QString entryId;
    engine.OpenFolder(folderPath, folder, QString(), entryId);
    ST_LIST_SATORE list;
    engine.CollectFolderItems(folder, list);
    engine.ProcessDuplicates(folder, list);
    return reporter;
}

namespace
{
// A mail whose every compared field can be set.
QByteArray Custom(const QByteArray& subject, const QByteArray& from, const QByteArray& to, const QByteArray& date,
                  const QByteArray& extra, const QByteArray& body)
{
    return "From: " + from + "\nTo: " + to + "\nDate: " + date + "\nMessage-ID: <fixed@example.org>\nSubject: " +
           subject + "\n" + extra + "\n" + body;
}

QByteArray WithAttachments(const QList<QByteArray>& contents)
{
    QByteArray mail = "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nDate: Mon, 04 Mar 2024 10:00:00 "
                      "+0000\nSubject: Files\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=XX\n\n"
                      "--XX\nContent-Type: text/plain\n\nSee attached.\n";
    int n = 0;
    for (const QByteArray& content : contents)
        mail += "--XX\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=f" +
                QByteArray::number(++n) + ".bin\n\n" + content + "\n";
    return mail + "--XX--\n";
}

// The two items of the inbox, in stored order.
QPair<CRdoMailRef, CRdoMailRef> InboxPair(const CRdoSessionRef& session)
{
    const CRdoFolderRef inbox = FolderAt(session.GetStores().Item(1), QStringLiteral("Inbox"));
    const CRdoItemsRef items = inbox.GetItems();
    CRdoMailRef first = items.Item(1);
    CRdoMailRef second = items.Item(2);
    if (first.GetEntryId() > second.GetEntryId())
        std::swap(first, second);
    return {first, second};
}
} // namespace

// Each row: one criterion switched on alone, two mails that differ only in its field, and whether
// they are duplicates then.
void TestEngineMaildir::criteriaOneByOne_data()
{
    QTest::addColumn<int>("criterion"); // index into the nine flags
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("equal");

    const QByteArray from = "Ann Example <ann@example.org>";
    const QByteArray to = "Bob <bob@example.org>";
    const QByteArray date = "Mon, 04 Mar 2024 10:20:30 +0000";
    const auto mail = [&](const QByteArray& subject = "Hello", const QByteArray& f = QByteArray(),
                          const QByteArray& t = QByteArray(), const QByteArray& d = QByteArray(),
                          const QByteArray& extra = QByteArray(), const QByteArray& body = "Hello world\n") {
        return Custom(subject, f.isEmpty() ? from : f, t.isEmpty() ? to : t, d.isEmpty() ? date : d, extra, body);
    };
    QTest::newRow("subject, case only") << 1 << mail("Hello") << mail("HELLO") << true;
    QTest::newRow("subject differs") << 1 << mail("Hello") << mail("Hallo") << false;
    QTest::newRow("sender e-mail, case only") << 2 << mail() << mail("Hello", "Ann Example <ANN@example.org>") << true;
    QTest::newRow("sender e-mail differs") << 2 << mail() << mail("Hello", "Ann Example <ann@example.net>") << false;
    QTest::newRow("sender name differs") << 3 << mail() << mail("Hello", "Anne <ann@example.org>") << false;
    QTest::newRow("receiver names differ") << 4 << mail() << mail("Hello", QByteArray(), "Carl <bob@example.org>") << false;
    QTest::newRow("receiver names equal") << 4 << mail() << mail("Hello", QByteArray(), "bob <x@example.org>") << true;
    QTest::newRow("internet header differs")
        << 5 << mail("Hello", {}, {}, {}, "X-Extra: 1\n") << mail("Hello", {}, {}, {}, "X-Extra: 2\n") << false;
    QTest::newRow("internet header equal, body not compared")
        << 5 << mail() << mail("Hello", {}, {}, {}, {}, "Other body\n") << true;
    QTest::newRow("date and time differ") << 6 << mail() << mail("Hello", {}, {}, "Mon, 04 Mar 2024 10:20:31 +0000")
                                          << false;
    QTest::newRow("body, case only") << 0 << mail() << mail("Hello", {}, {}, {}, {}, "hello world\n") << false;
    QTest::newRow("body differs") << 0 << mail() << mail("Hello", {}, {}, {}, {}, "Goodbye\n") << false;
    QTest::newRow("body, formatting ignored") << 8 << mail() << mail("Hello", {}, {}, {}, {}, "hello\r\n  WORLD\n")
                                              << true;
    QTest::newRow("attachments: one and two") << 7 << WithAttachments({"abc"}) << WithAttachments({"abc", "def"})
                                              << false;
    QTest::newRow("attachments: same name and size, other bytes") << 7 << WithAttachments({"abc"})
                                                                   << WithAttachments({"abd"}) << false;
    QTest::newRow("attachments: equal") << 7 << WithAttachments({"abc", "def"}) << WithAttachments({"abc", "def"})
                                        << true;
}

void TestEngineMaildir::criteriaOneByOne()
{
    QFETCH(int, criterion);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, equal);
    PutMessage(Dir(QString()), "100.a.host", first, Stored(1));
    PutMessage(Dir(QString()), "100.b.host", second, Stored(2));

    const CRdoSessionRef session = Logon();
    const auto [a, b] = InboxPair(session);
    int flags[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    flags[criterion] = 1;
    if (criterion == 8)
        flags[0] = 1; // ignoring formatting is a way of comparing the body
    COstrelOutlookFile engine;
    engine.SetCriteria(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], flags[7], flags[8]);
    QCOMPARE(engine.CompareItems(a, b), equal);
    QVERIFY(engine.CompareItems(a, a));

    // With every criterion off, any two items are equal.
    COstrelOutlookFile none;
    none.SetCriteria(0, 0, 0, 0, 0, 0, 0, 0, 0);
    QVERIFY(none.CompareItems(a, b));
}

void TestEngineMaildir::fingerprintWords()
{
    PutMessage(Dir(QString()), "200.a.host", Mail("Fingerprint Subject", "Body text here\n"), Stored(1));
    PutMessage(Dir(QString()), "200.b.host", Mail("Another", "Body\n"), Stored(2));
    const CRdoSessionRef session = Logon();
    const auto [a, b] = InboxPair(session);

    COstrelOutlookFile engine;
    ST_CHECKSUM checksum;
    engine.ComputeItemChecksum(a, checksum);
    const quint32* w = checksum.Words;
    QCOMPARE(w[0], COstrelOutlookFile::HashText(QStringLiteral("fingerprint subject")));
    QCOMPARE(w[1], COstrelOutlookFile::HashText(QStringLiteral("ann@example.org")));
    QCOMPARE(w[2], 0u);
    QCOMPARE(w[3], 0u);
    QCOMPARE(w[4], 0u);
    QCOMPARE(w[5], 0u);
    QCOMPARE(w[6], COstrelOutlookFile::HashText(QStringLiteral("Body text here\n")));
    QCOMPARE(w[7], w[0] ^ w[1] ^ w[6]);

    // Every criterion on: the received day and the other hashes fill their words.
    engine.SetCriteria(1, 1, 1, 1, 1, 1, 1, 1, 0);
    ST_CHECKSUM all;
    engine.ComputeItemChecksum(a, all);
    QCOMPARE(all.Words[2], COstrelOutlookFile::HashText(QStringLiteral("ann example")));
    QCOMPARE(all.Words[3], COstrelOutlookFile::HashText(QStringLiteral("bob")));
    QCOMPARE(all.Words[5], quint32(COleDateTime::FromDate(QDate(2024, 3, 4)).GetDate()));
    QVERIFY(all.Words[4] != 0);
    quint32 x = 0;
    for (int i = 0; i < 7; ++i)
        x ^= all.Words[i];
    QCOMPARE(all.Words[7], x);
    Q_UNUSED(b);
}

void TestEngineMaildir::threeIdenticalMailsKeepTheFirst()
{
    const QByteArray mail = Mail("Quarterly report", "Numbers attached.\n");
    const QString a = PutMessage(Dir(QString()), "1000.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "1000.b.host", mail, Stored(2));
    PutMessage(Dir(QString()), "1000.c.host", mail, Stored(3));
    PutMessage(Dir(QString()), "1000.d.host", Mail("Something else"), Stored(4));
    const QByteArray before = ReadFile(a);

    const CRecordingReporter reporter = Search(QStringLiteral("Inbox\\"), 4);
    QCOMPARE(reporter.results.size(), 2);
    QCOMPARE(reporter.counts.value(0), 2);
    QCOMPARE(reporter.results.at(0).Subject, QStringLiteral("Quarterly report"));
    QCOMPARE(reporter.results.at(0).Sender, QStringLiteral("Ann Example"));
    QVERIFY(reporter.results.at(0).Location.endsWith(QStringLiteral("Inbox")));
    QVERIFY(reporter.statuses.contains(QStringLiteral("Processing Step 3 of 3 (2 of 2)")));

    // The first delivered copy is untouched; the two later ones are flagged and marked.
    QCOMPARE(ReadFile(a), before);
    int flagged = 0;
    for (const QString& file : MessageFiles(Dir(QString())))
    {
        const bool isDuplicate = ReadFile(file).contains("X-Message-Flag: This message is duplicate");
        QCOMPARE(isDuplicate, QFileInfo(file).fileName().contains(QStringLiteral(":2,FS")));
        flagged += isDuplicate;
    }
    QCOMPARE(flagged, 2);
}

void TestEngineMaildir::actions_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("target");
    QTest::newRow("none chosen") << 0 << QString();
    QTest::newRow("delete permanently") << 1 << QString();
    QTest::newRow("mark as expired") << 2 << QString();
    QTest::newRow("move to deleted items") << 3 << QString();
    QTest::newRow("mark read and flag") << 4 << QString();
    QTest::newRow("copy to a new folder") << 5 << QStringLiteral("Dups");
    QTest::newRow("move to an existing folder, case ignored") << 6 << QStringLiteral("work\\");
    QTest::newRow("unknown code") << 9 << QString();
}

void TestEngineMaildir::actions()
{
    QFETCH(int, action);
    QFETCH(QString, target);
    const QByteArray mail = Mail("Invoice 42");
    const QString kept = PutMessage(Dir(QString()), "2000.a.host", mail, Stored(1), "");
    PutMessage(Dir(QString()), "2000.b.host", mail, Stored(2), "");
    const QByteArray keptBytes = ReadFile(kept);

    const CRecordingReporter reporter = Search(QStringLiteral("Inbox\\"), action, target);
    QCOMPARE(reporter.results.size(), 1);
    QCOMPARE(reporter.results.at(0).IconIndex, 0); // unread when found
    QCOMPARE(ReadFile(kept), keptBytes);

    const QStringList inbox = MessageFiles(Dir(QString()));
    const auto duplicateIn = [](const QStringList& files) {
        for (const QString& f : files)
        {
            if (QFileInfo(f).fileName().startsWith(QStringLiteral("2000.b.host")))
                return f;
        }
        return QString();
    };
    const QString dup = duplicateIn(inbox);
    const QStringList trash = MessageFiles(Dir(QStringLiteral("Trash")));
    switch (action)
    {
    case 1:
        QCOMPARE(inbox, QStringList{kept});
        QVERIFY(trash.isEmpty());
        break;
    case 2:
        QVERIFY(ReadFile(dup).contains("\nExpiry-Date: "));
        break;
    case 3:
        QCOMPARE(inbox, QStringList{kept});
        QCOMPARE(trash.size(), 1);
        QVERIFY(ReadFile(trash.at(0)).contains("X-Message-Flag: This message is duplicate"));
        break;
    case 4:
        QVERIFY(QFileInfo(dup).fileName().endsWith(QStringLiteral(":2,FS")));
        break;
    case 5:
        QCOMPARE(inbox.size(), 2);
        QCOMPARE(MessageFiles(Dir(QStringLiteral("Dups"))).size(), 1);
        break;
    case 6:
        QCOMPARE(inbox, QStringList{kept});
        QCOMPARE(MessageFiles(Dir(QStringLiteral("Work"))).size(), 1);
        QVERIFY(trash.isEmpty());
        QVERIFY(!QFileInfo::exists(Dir(QStringLiteral("work"))));
        break;
    default:
        QCOMPARE(inbox.size(), 2);
        QVERIFY(ReadFile(dup).contains("X-Message-Flag: This message is duplicate"));
        QVERIFY(!ReadFile(dup).contains("Expiry-Date"));
        break;
    }
}

void TestEngineMaildir::unsafeTargetLeavesItemAlone_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("parent") << QStringLiteral("..\\");
    QTest::newRow("dot") << QStringLiteral(".\\x\\");
    QTest::newRow("slash") << QStringLiteral("a/b\\");
    QTest::newRow("empty component") << QStringLiteral("a\\\\b\\");
    QTest::newRow("empty") << QString();
}

void TestEngineMaildir::unsafeTargetLeavesItemAlone()
{
    QFETCH(QString, target);
    const QByteArray mail = Mail("Escape attempt");
    PutMessage(Dir(QString()), "3000.a.host", mail, Stored(1));
    const QString dup = PutMessage(Dir(QString()), "3000.b.host", mail, Stored(2));
    const QStringList before = QDir(m_tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const CRecordingReporter reporter = Search(QStringLiteral("Inbox\\"), 6, target);
    QCOMPARE(reporter.results.size(), 1);
    QCOMPARE(ReadFile(dup), mail);
    QCOMPARE(QDir(m_tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void TestEngineMaildir::dryRunChangesNothing()
{
    const QByteArray mail = Mail("Look first");
    PutMessage(Dir(QString()), "4000.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "4000.b.host", mail, Stored(2));
    const QStringList before = MessageFiles(Dir(QString()));

    const CRecordingReporter reporter = Search(QStringLiteral("Inbox\\"), 1, QString(), true);
    QCOMPARE(reporter.results.size(), 1);
    QCOMPARE(MessageFiles(Dir(QString())), before);
    for (const QString& f : before)
        QCOMPARE(ReadFile(f), mail);
}

void TestEngineMaildir::nonMailIsNeverACandidate()
{
    const QByteArray invite = Mail("Team meeting", "BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n",
                                   "MIME-Version: 1.0\nContent-Type: text/calendar; method=REQUEST\n");
    PutMessage(Dir(QString()), "5000.a.host", invite, Stored(1));
    PutMessage(Dir(QString()), "5000.b.host", invite, Stored(2));
    QCOMPARE(Search(QStringLiteral("Inbox\\"), 1).results.size(), 0);
    QCOMPARE(MessageFiles(Dir(QString())).size(), 2);
}

void TestEngineMaildir::sameFingerprintNeedsSameMessageId()
{
    // "abXd" and "abYd" differ only in a character the hash skips: same fingerprint, other subject.
    PutMessage(Dir(QString()), "6000.a.host",
               Mail("abXd", "Same body.\n").replace("Message-ID: <61625864", "Message-ID: <same"), Stored(1));
    PutMessage(Dir(QString()), "6000.b.host",
               Mail("abYd", "Same body.\n").replace("Message-ID: <61625964", "Message-ID: <same"), Stored(2));
    PutMessage(Dir(QString()), "6000.c.host", Mail("abZd", "Same body.\n"), Stored(3));
    const CRecordingReporter reporter = Search(QStringLiteral("Inbox\\"), 0);
    QCOMPARE(reporter.results.size(), 1);
    QCOMPARE(reporter.results.at(0).Subject, QStringLiteral("abYd"));
}

void TestEngineMaildir::stopEndsTheSearch()
{
    const QByteArray mail = Mail("Stop me");
    PutMessage(Dir(QString()), "7000.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "7000.b.host", mail, Stored(2));
    const CRecordingReporter reporter = Search(QStringLiteral("Inbox\\"), 1, QString(), false, AlwaysStop);
    QVERIFY(reporter.results.isEmpty());
    QCOMPARE(MessageFiles(Dir(QString())).size(), 2);
}

void TestEngineMaildir::acrossFolders()
{
    const QByteArray mail = Mail("Filed twice");
    PutMessage(Dir(QString()), "8000.a.host", mail, Stored(1));
    const QString copy = PutMessage(Dir(QStringLiteral("Work")), "8000.b.host", mail, Stored(2));

    CRecordingReporter reporter;
    const int row = reporter.AddProgressRow(QStringLiteral("Comparing two folders"));
    COstrelOutlookFile engine(&reporter, row);
    QVERIFY(engine.StartSession());
    engine.SetDateFilter(1, 0, {}, {});
    engine.SetAction(5, QStringLiteral("Dups\\"), 0);

    QString storeId;
    QVERIFY(engine.OpenStore(QStringLiteral("Mailbox"), storeId));
    CRdoFolderRef inbox;
    CRdoFolderRef work;
    QString inboxId;
    QString workId;
    engine.OpenFolder(QStringLiteral("Inbox\\"), inbox, QString(), inboxId);
    engine.OpenFolder(QStringLiteral("Work\\"), work, QString(), workId);
    ST_LIST_SATORE a;
    ST_LIST_SATORE b;
    engine.CollectFolderItems(inbox, a);
    engine.CollectFolderItems(work, b);
    QCOMPARE(a.ItemEntryIds.size(), 1);
    QCOMPARE(b.ItemEntryIds.size(), 1);

    COstrelOutlookFile cross(&reporter, row);
    QVERIFY(cross.StartSession());
    cross.SetAction(5, QStringLiteral("Dups\\"), 0);
    int counter = 0;
    QVERIFY(cross.CompareAcrossFolders(a.ItemEntryIds.at(0), storeId, b.ItemEntryIds.at(0), storeId, counter,
                                       QStringLiteral("Inbox\\"), QStringLiteral("Work\\"), inboxId, workId,
                                       QStringLiteral("Mailbox"), QStringLiteral("Mailbox")));
    QCOMPARE(counter, 1);
    QCOMPARE(reporter.results.size(), 1);
    QCOMPARE(reporter.results.at(0).Location,
             QStringLiteral("Duplicate in (Mailbox\\Inbox\\) and (Mailbox\\Work\\)"));
    // The copy goes to the target in the duplicate's own store; the original stays.
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Dups"))).size(), 1);
    QVERIFY(ReadFile(MessageFiles(Dir(QStringLiteral("Work"))).at(0)).contains("This message is duplicate"));
    Q_UNUSED(copy);

    // An item that is gone: no duplicate, no failure.
    QVERIFY(!cross.CompareAcrossFolders(a.ItemEntryIds.at(0), storeId, QStringLiteral("no-such-item"), storeId,
                                        counter, QStringLiteral("Inbox\\"), QStringLiteral("Work\\"), inboxId, workId,
                                        QStringLiteral("Mailbox"), QStringLiteral("Mailbox")));
}

void TestEngineMaildir::folderTree()
{
    MakeMaildir(Dir(QStringLiteral("Trash")));
    MakeMaildir(Dir(QStringLiteral("Trash/Old")));
    COstrelOutlookFile engine;
    QVERIFY(engine.StartSession());
    CRecordingTree sink;
    ST_FOLDER_TREE tree;
    QVERIFY(engine.LoadFolderTree(sink, tree));
    QCOMPARE(tree.StoreNames, QStringList{QStringLiteral("Mailbox")});
    QCOMPARE(sink.lines.first(), QStringLiteral("store Mailbox"));
    QCOMPARE(sink.lines.at(1), QStringLiteral("Mailbox>Inbox 10"));
    // Breadth first: every child of the root comes before any grandchild.
    const int projects = int(sink.lines.indexOf(QStringLiteral("Work>Projects 10")));
    const int old = int(sink.lines.indexOf(QStringLiteral("Trash>Old 10")));
    QVERIFY(projects > sink.lines.indexOf(QStringLiteral("Mailbox>Work 10")));
    QVERIFY(projects > sink.lines.indexOf(QStringLiteral("Mailbox>Trash 10")));
    QVERIFY(old > 0);
    QCOMPARE(tree.EntryIds.size(), sink.lines.size() - 1);
    QCOMPARE(tree.FolderStoreNames.count(QStringLiteral("Mailbox")), tree.EntryIds.size());
    // Deleted Items and below are unchecked; everything else is checked.
    for (int item = 0; item < sink.names.size(); ++item)
    {
        const bool inTrash = sink.names.at(item) == QLatin1String("Trash") || sink.names.at(item) == QLatin1String("Old");
        QCOMPARE(sink.checked.value(item), !inTrash);
    }
}

void TestEngineMaildir::openStoreByNameAndId()
{
    const QString second = m_tmp->filePath(QStringLiteral("Second"));
    MakeStore(second, ELayout::Nested);
    UseProfile(m_tmp->path(), {{QStringLiteral("Same"), m_root, QStringLiteral("maildir++")},
                               {QStringLiteral("Same"), second, QStringLiteral("nested")}});
    COstrelOutlookFile engine;
    QVERIFY(engine.StartSession());
    QString firstId;
    QVERIFY(engine.OpenStore(QStringLiteral("Same"), firstId));
    QVERIFY(!firstId.isEmpty());

    COstrelOutlookFile other;
    QVERIFY(other.StartSession());
    QString missing;
    QVERIFY(!other.OpenStore(QStringLiteral("Nobody"), missing));
    QString wrongId = QStringLiteral("no-such-store");
    QVERIFY(!COstrelOutlookFile().OpenStore(QString(), wrongId));

    // A path of two names walks both and creates what is missing; without the last backslash only one.
    CRdoFolderRef folder;
    QString entryId;
    QVERIFY(engine.OpenFolder(QStringLiteral("New\\Child\\"), folder, QString(), entryId));
    QVERIFY(!folder.IsNull());
    QCOMPARE(folder.GetName(), QStringLiteral("Child"));
    QVERIFY(!entryId.isEmpty());
    entryId.clear();
    QVERIFY(engine.OpenFolder(QStringLiteral("Other\\Ignored"), folder, QString(), entryId));
    QCOMPARE(folder.GetName(), QStringLiteral("Other"));
    // An entry id that opens wins over the path.
    QString childId = entryId;
    QVERIFY(engine.OpenFolder(QStringLiteral("Whatever\\"), folder, QString(), childId));
    QCOMPARE(folder.GetName(), QStringLiteral("Other"));
}

QTEST_GUILESS_MAIN(TestEngineMaildir)
#include "tst_engine_maildir.moc"
