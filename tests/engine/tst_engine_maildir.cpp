// The engine over real Maildir stores: which items are duplicates, which copy is kept, what each
// action does to the duplicates, and the folder tree.

#include "../mailstore/component/MaildirFixture.h"

#include "engine/COstrelOutlookFile.h"
#include "engine/IFolderTreeSink.h"
#include "engine/IRunReporter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <stop_token>

using namespace MaildirFixture;

namespace
{
// Keeps what the engine reports, for the tests to check afterwards. A progress row's number is its
// index in progressRows, and counts uses that number as its key. Statuses of all rows share one
// list, in the order they came.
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
    void AddResultRow(const ST_RESULT_ROW& row) override
    {
        // The row is stored before the callback runs, so a callback that reads results.size()
        // already counts it; goneFolderIsNotTriedItemByItem waits for the third row this way.
        results.append(row);
        if (onResult)
            onResult();
    }

    // Called after each result row: a test can change the store between the search and the actions.
    std::function<void()> onResult;
};

// Records the tree as lines of text. Stores and folders share one numbering, the index in names,
// so an item number from either insert call can be used as a parent. A parent has to be inserted
// before its children, since its name is looked up by that number.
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
        // Inbox under item 0, with icon 10, becomes "Mailbox>Inbox 10".
        lines.append(names.at(parent) + QLatin1Char('>') + name + QLatin1Char(' ') + QString::number(icon));
        return int(names.size()) - 1;
    }
    void SetChecked(int item, bool on) override { checked[item] = on; }
    void ShowStatus(const QString&) override {}
};

// A stop requested before the run starts.
std::stop_token StoppedToken()
{
    // The token shares ownership of the stop state, so it still reports the request after source
    // is destroyed here.
    std::stop_source source;
    source.request_stop();
    return source.get_token();
}

// A local time on one fixed day, given to PutMessage as the time a mail was stored. It is separate
// from the mail's Date header and decides which of two equal mails counts as the first. Minutes
// run from 0 to 59; QTime is invalid beyond that.
QDateTime Stored(int minute)
{
    return QDateTime(QDate(2024, 3, 4), QTime(12, minute));
}
} // namespace

// Runs the engine over a Maildir++ store made anew for each test row and then looks at the files
// on disk, the recorded rows and the tally. A typical test puts equal mails at rising Stored
// minutes, calls Search with an action code, and checks that the earliest file kept its bytes
// while the others were changed, moved or left.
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
    void messageIdOnlyWhereTickedCriteriaAgree();
    void contentGuard_data();
    void contentGuard();
    void copyAndMoveAreNotRepeated();
    void refusedTargetIsAFailure();
    void keptCopyIsTheFirstStored();
    void changedDuplicateIsNotActedOn();
    void goneFolderIsNotTriedItemByItem();
    void stopEndsTheSearch();
    void acrossFolders();
    void folderTree();
    void openStoreByNameAndId();

private:
    // Runs steps 1 to 3 on a folder of the store, as the run does, and returns the engine's rows.
    CRecordingReporter Search(const QString& folderPath, int action, const QString& target = QString(),
                              bool dryRun = false, std::stop_token stop = {}, int senderEmail = 1,
                              bool contentGuard = true, CRecordingReporter* into = nullptr);

    // The last Search's tally of actions.
    ST_ACTION_TALLY m_tally;
    // An empty path gives the directory of the inbox, which is the store's root in the Maildir++
    // layout.
    QString Dir(const QString& path) const { return FolderDir(m_root, ELayout::PlusPlus, path); }

    QTemporaryDir* m_tmp = nullptr;
    QString m_root;
};

// Qt Test calls this before each data row as well as each plain test, and cleanup after it, so a
// row never sees files or flags left by the one before.
void TestEngineMaildir::init()
{
    m_tmp = new QTemporaryDir;
    m_root = m_tmp->filePath(QStringLiteral("Maildir"));
    MakeStore(m_root, ELayout::PlusPlus);
    // Search opens the store by this name, so the two have to stay the same.
    UseProfile(m_tmp->path(), {{QStringLiteral("Mailbox"), m_root, QStringLiteral("maildir++")}});
}

void TestEngineMaildir::cleanup()
{
    delete m_tmp;
    m_tmp = nullptr;
}

CRecordingReporter TestEngineMaildir::Search(const QString& folderPath, int action, const QString& target,
                                             bool dryRun, std::stop_token stop, int senderEmail,
                                             bool contentGuard, CRecordingReporter* into)
{
    // Without into, rows are gathered in own and returned by value. With it, the caller's reporter
    // is filled during the run, so its onResult callback fires between the search and the actions;
    // the returned copy can then be ignored. The reporter is declared before the engine, which is
    // given a pointer to it, and so outlives it.
    CRecordingReporter own;
    CRecordingReporter& reporter = into ? *into : own;
    const int row = reporter.AddProgressRow(folderPath);
    COstrelOutlookFile engine(&reporter, row);
    // QVERIFY returns without a value and cannot be used in a function that returns one, so a
    // broken set-up aborts the run instead.
    if (!engine.StartSession())
        qFatal("no session");
    engine.SetStopToken(stop);
    engine.SetDateFilter(1, 0, {}, {});
    engine.SetAction(action, target, 0);
    // The first three flags stand for body, subject and sender address; the other criteria are
    // off. senderEmail is a parameter so that messageIdOnlyWhereTickedCriteriaAgree can leave the
    // address out.
    engine.SetCriteria(1, 1, senderEmail, 0, 0, 0, 0, 0, 0);
    engine.SetDryRun(dryRun);
    engine.SetContentGuard(contentGuard);
    QString storeId;
    if (!engine.OpenStore(QStringLiteral("Mailbox"), storeId))
        qFatal("no store");
    CRdoFolderRef folder;
    QString entryId;
    engine.OpenFolder(folderPath, folder, QString(), entryId);
    ST_LIST_SATORE list;
    engine.CollectFolderItems(folder, list);
    engine.ProcessDuplicates(folder, list);
    // The engine ends with this function, so its tally is copied out for the test to read.
    m_tally = engine.Tally();
    return reporter;
}

namespace
{
// A mail whose every compared field can be set.
QByteArray Custom(const QByteArray& subject, const QByteArray& from, const QByteArray& to,
                  const QByteArray& date, const QByteArray& extra, const QByteArray& body)
{
    // The extra argument holds whole header lines, each with its own line end. When it is empty,
    // the two line ends around it form the blank line that closes the headers. The Message-ID is
    // the same in every mail made here, so it never tells two of them apart.
    return "From: " + from + "\nTo: " + to + "\nDate: " + date +
           "\nMessage-ID: <fixed@example.org>\nSubject: " + subject + "\n" + extra + "\n" + body;
}

// Attachments are named by position, f1.bin, f2.bin and so on, so two mails with the same number
// of them differ only in content: {"abc"} and {"abd"} give the same name and size.
QByteArray WithAttachments(const QList<QByteArray>& contents)
{
    QByteArray mail =
        "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nDate: Mon, 04 Mar 2024 10:00:00 "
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
    // Sorting by entry id makes the mail stored under the lower file name the first one, whatever
    // order the folder lists them in; fingerprintWords depends on that.
    if (first.GetEntryId() > second.GetEntryId())
        std::swap(first, second);
    return {first, second};
}
} // namespace

// Each row: one criterion switched on alone, two mails that differ only in its field, and whether
// they are duplicates then.
void TestEngineMaildir::criteriaOneByOne_data()
{
    // The index follows the arguments of SetCriteria: 0 body, 1 subject, 2 sender address, 3
    // sender name, 4 receiver names, 5 internet header, 6 date and time, 7 attachments, 8 body
    // with formatting ignored. A change in that order has to be made here as well.
    QTest::addColumn<int>("criterion"); // index into the nine flags
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("equal");

    const QByteArray from = "Ann Example <ann@example.org>";
    const QByteArray to = "Bob <bob@example.org>";
    const QByteArray date = "Mon, 04 Mar 2024 10:20:30 +0000";
    // For sender, receiver and date an empty argument means the default above, so a row names only
    // what differs and passes {} for the rest. Subject, extra headers and body are used as given.
    const auto mail = [&](const QByteArray& subject = "Hello", const QByteArray& f = QByteArray(),
                          const QByteArray& t = QByteArray(), const QByteArray& d = QByteArray(),
                          const QByteArray& extra = QByteArray(), const QByteArray& body = "Hello world\n")
    {
        return Custom(subject, f.isEmpty() ? from : f, t.isEmpty() ? to : t, d.isEmpty() ? date : d, extra,
                      body);
    };
    QTest::newRow("subject, case only") << 1 << mail("Hello") << mail("HELLO") << true;
    QTest::newRow("subject differs") << 1 << mail("Hello") << mail("Hallo") << false;
    QTest::newRow("sender e-mail, case only")
        << 2 << mail() << mail("Hello", "Ann Example <ANN@example.org>") << true;
    QTest::newRow("sender e-mail differs")
        << 2 << mail() << mail("Hello", "Ann Example <ann@example.net>") << false;
    QTest::newRow("sender name differs") << 3 << mail() << mail("Hello", "Anne <ann@example.org>") << false;
    QTest::newRow("receiver names differ")
        << 4 << mail() << mail("Hello", QByteArray(), "Carl <bob@example.org>") << false;
    QTest::newRow("receiver names equal")
        << 4 << mail() << mail("Hello", QByteArray(), "bob <x@example.org>") << true;
    QTest::newRow("internet header differs") << 5 << mail("Hello", {}, {}, {}, "X-Extra: 1\n")
                                             << mail("Hello", {}, {}, {}, "X-Extra: 2\n") << false;
    QTest::newRow("internet header equal, body not compared")
        << 5 << mail() << mail("Hello", {}, {}, {}, {}, "Other body\n") << true;
    QTest::newRow("date and time differ")
        << 6 << mail() << mail("Hello", {}, {}, "Mon, 04 Mar 2024 10:20:31 +0000") << false;
    // On its own the body criterion respects case; the row for criterion 8 shows case, line ends
    // and extra spaces being ignored.
    QTest::newRow("body, case only") << 0 << mail() << mail("Hello", {}, {}, {}, {}, "hello world\n")
                                     << false;
    QTest::newRow("body differs") << 0 << mail() << mail("Hello", {}, {}, {}, {}, "Goodbye\n") << false;
    QTest::newRow("body, formatting ignored")
        << 8 << mail() << mail("Hello", {}, {}, {}, {}, "hello\r\n  WORLD\n") << true;
    QTest::newRow("attachments: one and two")
        << 7 << WithAttachments({"abc"}) << WithAttachments({"abc", "def"}) << false;
    // Name and size match here, so the attachments' bytes have to be read to tell them apart.
    QTest::newRow("attachments: same name and size, other bytes")
        << 7 << WithAttachments({"abc"}) << WithAttachments({"abd"}) << false;
    QTest::newRow("attachments: equal")
        << 7 << WithAttachments({"abc", "def"}) << WithAttachments({"abc", "def"}) << true;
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
    engine.SetCriteria(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], flags[7],
                       flags[8]);
    QCOMPARE(engine.CompareItems(a, b), equal);
    // Shows that the criterion can also answer yes, which a row that expects a difference would
    // not prove by itself.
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

    // SetCriteria is not called yet, so the words show the default criteria: subject, sender
    // address and body fill words 0, 1 and 6, and the words of criteria that are off stay zero.
    COstrelOutlookFile engine;
    ST_CHECKSUM checksum;
    engine.ComputeItemChecksum(a, checksum);
    const quint32* w = checksum.Words;
    // The subject is lower-cased before hashing, while the body below is hashed with its case and
    // line end as they are.
    QCOMPARE(w[0], COstrelOutlookFile::HashText(QStringLiteral("fingerprint subject")));
    QCOMPARE(w[1], COstrelOutlookFile::HashText(QStringLiteral("ann@example.org")));
    QCOMPARE(w[2], 0u);
    QCOMPARE(w[3], 0u);
    QCOMPARE(w[4], 0u);
    QCOMPARE(w[5], 0u);
    QCOMPARE(w[6], COstrelOutlookFile::HashText(QStringLiteral("Body text here\n")));
    // The last word is the exclusive or of the seven before it; words 2 to 5 are zero here and
    // drop out.
    QCOMPARE(w[7], w[0] ^ w[1] ^ w[6]);

    // Every criterion on: the received day and the other hashes fill their words.
    engine.SetCriteria(1, 1, 1, 1, 1, 1, 1, 1, 0);
    ST_CHECKSUM all;
    engine.ComputeItemChecksum(a, all);
    QCOMPARE(all.Words[2], COstrelOutlookFile::HashText(QStringLiteral("ann example")));
    QCOMPARE(all.Words[3], COstrelOutlookFile::HashText(QStringLiteral("bob")));
    // The received day is the local day of the mail's instant (10:20:30 UTC), whatever the zone.
    const QDate localDay = QDateTime(QDate(2024, 3, 4), QTime(10, 20, 30), Qt::UTC).toLocalTime().date();
    // The word is the whole day number, 45355 for 2024-03-04; a zone far enough from UTC moves the
    // expected day along with it.
    QCOMPARE(all.Words[5], quint32(COleDateTime::FromDate(localDay).GetDate()));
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

    // Action 4 marks as read and flags, so nothing leaves the folder and the files can be
    // inspected afterwards.
    const CRecordingReporter reporter = Search(QStringLiteral("Inbox\\"), 4);
    // Three equal mails give two rows: the kept one is not reported as a result.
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
        // Header and file name have to agree for each file: either both show the duplicate or
        // neither does. In the Maildir suffix, F means flagged and S means seen.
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
    // Codes 0 and 9 both end in the default branch of the check: a result row is written, but the
    // action counts as failed and the files stay in place.
    QTest::newRow("none chosen") << 0 << QString();
    QTest::newRow("delete permanently") << 1 << QString();
    QTest::newRow("mark as expired") << 2 << QString();
    QTest::newRow("move to deleted items") << 3 << QString();
    QTest::newRow("mark read and flag") << 4 << QString();
    // The target is given without a last backslash here and with one in other tests; both forms
    // name the folder.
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
    // Finds the duplicate by the fixed part of its file name, as setting flags changes the suffix
    // after it. The result is empty when the file has left the folder, so dup may only be read for
    // actions that keep it there.
    const auto duplicateIn = [](const QStringList& files)
    {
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
        // Comparing whole paths also shows that the kept file was not renamed, and the empty trash
        // shows that action 1 leaves no copy there.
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
        // A moved message keeps the time it was stored.
        QCOMPARE(QFileInfo(MessageFiles(Dir(QStringLiteral("Work"))).at(0)).lastModified(), Stored(2));
        QVERIFY(trash.isEmpty());
        QVERIFY(!QFileInfo::exists(Dir(QStringLiteral("work"))));
        break;
    default:
        // An unknown action is refused: the duplicate is left exactly as it was.
        QCOMPARE(inbox.size(), 2);
        QVERIFY(!ReadFile(dup).contains("X-Message-Flag"));
        QVERIFY(!ReadFile(dup).contains("Expiry-Date"));
        QCOMPARE(m_tally.Failed, 1);
        break;
    }
    if (action >= 1 && action <= 6)
        QCOMPARE(m_tally.Done, 1);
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

// Every row is a target path that must be refused. The duplicate is still found and reported, but
// action 6, a move, must neither touch it nor create a folder beside the store.
void TestEngineMaildir::unsafeTargetLeavesItemAlone()
{
    QFETCH(QString, target);
    const QByteArray mail = Mail("Escape attempt");
    PutMessage(Dir(QString()), "3000.a.host", mail, Stored(1));
    const QString dup = PutMessage(Dir(QString()), "3000.b.host", mail, Stored(2));
    // The listing is of the directory above the store, so a folder made outside the store through
    // ".." would show up as a new entry.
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

    // Action 1 would delete, so a dry run that acted would show at once in the file list; the
    // result row is still written.
    const CRecordingReporter reporter = Search(QStringLiteral("Inbox\\"), 1, QString(), true);
    QCOMPARE(reporter.results.size(), 1);
    QCOMPARE(MessageFiles(Dir(QString())), before);
    for (const QString& f : before)
        QCOMPARE(ReadFile(f), mail);
}

void TestEngineMaildir::nonMailIsNeverACandidate()
{
    // Two identical invitations would be duplicates if they counted as mail. Action 1 is used
    // below because a wrong match would then cost a file.
    const QByteArray invite = Mail("Team meeting", "BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n",
                                   "MIME-Version: 1.0\nContent-Type: text/calendar; method=REQUEST\n");
    PutMessage(Dir(QString()), "5000.a.host", invite, Stored(1));
    PutMessage(Dir(QString()), "5000.b.host", invite, Stored(2));
    QCOMPARE(Search(QStringLiteral("Inbox\\"), 1).results.size(), 0);
    QCOMPARE(MessageFiles(Dir(QString())).size(), 2);
}

void TestEngineMaildir::sameFingerprintNeedsSameMessageId()
{
    // "abXd" and "abYd" differ only in a character the hash skips: same fingerprint, other subject. The
    // Subject criterion is ticked, so the shared Message-ID does not make them duplicates.
    PutMessage(Dir(QString()), "6000.a.host",
               Mail("abXd", "Same body.\n").replace("Message-ID: <61625864", "Message-ID: <same"), Stored(1));
    // The Message-ID that Mail writes contains the subject's letters in hex, 61 62 59 64 for abYd,
    // so the two IDs differ until both are replaced by one shared ID.
    PutMessage(Dir(QString()), "6000.b.host",
               Mail("abYd", "Same body.\n").replace("Message-ID: <61625964", "Message-ID: <same"), Stored(2));
    PutMessage(Dir(QString()), "6000.c.host", Mail("abZd", "Same body.\n"), Stored(3));
    QCOMPARE(Search(QStringLiteral("Inbox\\"), 4).results.size(), 0);

    // Without Message-IDs, colliding fingerprints never make duplicates either.
    QDir(Dir(QString()) + QStringLiteral("/cur")).removeRecursively();
    // A Maildir needs its cur directory, so it is put back empty for the second half.
    QDir(Dir(QString())).mkdir(QStringLiteral("cur"));
    QByteArray noIdA = Mail("abXd", "Same body.\n");
    QByteArray noIdB = Mail("abYd", "Same body.\n");
    noIdA.replace("Message-ID: <61625864@example.org>\n", "");
    noIdB.replace("Message-ID: <61625964@example.org>\n", "");
    // QByteArray::replace does nothing when the text is not found, so this makes sure the IDs are
    // really gone; otherwise the search below would prove nothing about mails without one.
    QVERIFY(!noIdA.contains("Message-ID") && !noIdB.contains("Message-ID"));
    PutMessage(Dir(QString()), "6100.a.host", noIdA, Stored(1));
    PutMessage(Dir(QString()), "6100.b.host", noIdB, Stored(2));
    QCOMPARE(Search(QStringLiteral("Inbox\\"), 4).results.size(), 0);
}

void TestEngineMaildir::messageIdOnlyWhereTickedCriteriaAgree()
{
    // Same subject and body, same Message-ID, other sender address: the shortcut applies only while the
    // sender address is not a ticked criterion.
    const QByteArray a = Mail("Minutes", "Same body.\n");
    QByteArray b = a;
    // The Message-ID ends in @example.org too, but without ann in front, so it stays the same in
    // both mails.
    b.replace("ann@example.org", "ann@other.example");
    PutMessage(Dir(QString()), "6200.a.host", a, Stored(1));
    const QString dup = PutMessage(Dir(QString()), "6200.b.host", b, Stored(2));
    // Both searches are dry runs, so the second sees the store as the first did. With the address
    // ticked there is no duplicate, without it there is one.
    QCOMPARE(Search(QStringLiteral("Inbox\\"), 4, QString(), true, {}, 1).results.size(), 0);
    QCOMPARE(Search(QStringLiteral("Inbox\\"), 4, QString(), true, {}, 0).results.size(), 1);
    QCOMPARE(ReadFile(dup), b);
}

namespace
{
// A multipart/mixed mail of the given parts (each a part's header lines, an empty line, its content).
QByteArray Multipart(const QByteArray& subject, const QList<QByteArray>& parts)
{
    // Sender, date and Message-ID are fixed, so two mails with the same subject can differ only in
    // their parts. Each part brings its own headers and blank line; the closing --XX-- ends the
    // last one.
    QByteArray mail =
        "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nDate: Mon, 04 Mar 2024 10:00:00 "
        "+0000\nMessage-ID: <guard@example.org>\nSubject: " +
        subject + "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=XX\n\n";
    for (const QByteArray& part : parts)
        mail += "--XX\n" + part + "\n";
    return mail + "--XX--\n";
}

// The shared first text part. As the body compared by the criteria is then the same, only the
// content guard can tell such mails apart.
const QByteArray kText = "Content-Type: text/plain\n\nSee attached.\n";
QByteArray Html(const QByteArray& html)
{
    return "Content-Type: text/html\n\n<p>See attached.</p>" + html + "\n";
}
QByteArray File(const QByteArray& name, const QByteArray& content)
{
    return "Content-Type: application/pdf\nContent-Disposition: attachment; filename=" + name + "\n\n" +
           content + "\n";
}
// Marked inline and given a Content-ID, which sets it apart from the attachments made by File; the
// guard names it separately as an inline image.
QByteArray Image(const QByteArray& content)
{
    return "Content-Type: image/png\nContent-Disposition: inline\nContent-ID: <img1>\n\n" + content + "\n";
}
// The outer headers and the inner subject stay the same, so only the text of the attached message
// differs.
QByteArray Attached(const QByteArray& body)
{
    return "Content-Type: message/rfc822\n\nFrom: x@example.org\nSubject: inner\n\n" + body + "\n";
}
} // namespace

// Each row: the kept mail and its duplicate (equal by the default criteria), whether the content guard
// is on, and why the delete leaves the duplicate alone (empty: it is deleted).
void TestEngineMaildir::contentGuard_data()
{
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QByteArray>("duplicate");
    QTest::addColumn<bool>("guard");
    QTest::addColumn<QString>("reason");

    const QByteArray plain = Mail("Same", "Same text.\n");
    QTest::newRow("identical") << plain << plain << true << QString();
    QByteArray crlf = plain;
    crlf.replace("\n", "\r\n");
    // Only line ends differ, so the guard finds no reason and the duplicate is deleted.
    QTest::newRow("CR LF copy") << plain << crlf << true << QString();
    QTest::newRow("other attachment")
        << Multipart("Scan", {kText, File("a.pdf", "AAAA")})
        << Multipart("Scan", {kText, File("a.pdf", "BBBB")}) << true << QStringLiteral("attachments differ");
    // With no text part, the default criteria have only subject and sender address to go by; two
    // different scans match, and the attachment is what keeps the second.
    QTest::newRow("scanner mails without text")
        << Multipart("Scan", {File("scan.pdf", "page one")})
        << Multipart("Scan", {File("scan.pdf", "page two")}) << true << QStringLiteral("attachments differ");
    QTest::newRow("one attachment more")
        << Multipart("Scan", {kText, File("a.pdf", "AAAA")})
        << Multipart("Scan", {kText, File("a.pdf", "AAAA"), File("b.pdf", "B")}) << true
        << QStringLiteral("attachments differ");
    QTest::newRow("other HTML part") << Multipart("Page", {kText, Html("<b>one</b>")})
                                     << Multipart("Page", {kText, Html("<b>two</b>")}) << true
                                     << QStringLiteral("HTML parts differ");
    QTest::newRow("other inline image")
        << Multipart("Pic", {kText, Image("1111")}) << Multipart("Pic", {kText, Image("2222")}) << true
        << QStringLiteral("inline images differ");
    QTest::newRow("other second text part")
        << Multipart("Two", {kText, "Content-Type: text/plain\n\nfirst\n"})
        << Multipart("Two", {kText, "Content-Type: text/plain\n\nsecond\n"}) << true
        << QStringLiteral("text parts differ");
    QTest::newRow("other attached message")
        << Multipart("Fwd", {kText, Attached("one")}) << Multipart("Fwd", {kText, Attached("two")}) << true
        << QStringLiteral("attached messages differ");
    // The same pair as in "other attachment"; with the guard off it is deleted and no reason is
    // given.
    QTest::newRow("guard off") << Multipart("Scan", {kText, File("a.pdf", "AAAA")})
                               << Multipart("Scan", {kText, File("a.pdf", "BBBB")}) << false << QString();
}

void TestEngineMaildir::contentGuard()
{
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, duplicate);
    QFETCH(bool, guard);
    QFETCH(QString, reason);
    const QString keptFile = PutMessage(Dir(QString()), "7000.a.host", kept, Stored(1));
    const QString dupFile = PutMessage(Dir(QString()), "7000.b.host", duplicate, Stored(2));

    // The preview already tells which duplicates the action will leave alone.
    const CRecordingReporter preview = Search(QStringLiteral("Inbox\\"), 1, QString(), true, {}, 1, guard);
    QCOMPARE(preview.results.size(), 1);
    QCOMPARE(preview.results.at(0).LeftUnchanged, reason);

    // The real run has to give the same reason as the preview did. Where there is one, the
    // duplicate keeps its bytes and is counted as left unchanged, not as done.
    const CRecordingReporter reporter = Search(QStringLiteral("Inbox\\"), 1, QString(), false, {}, 1, guard);
    QCOMPARE(reporter.results.size(), 1);
    QCOMPARE(reporter.results.at(0).LeftUnchanged, reason);
    QCOMPARE(ReadFile(keptFile), kept);
    if (reason.isEmpty())
    {
        QCOMPARE(MessageFiles(Dir(QString())), QStringList{keptFile});
        QCOMPARE(m_tally.Done, 1);
    }
    else
    {
        QCOMPARE(ReadFile(dupFile), duplicate);
        QCOMPARE(m_tally.LeftUnchanged, 1);
        QCOMPARE(m_tally.Done, 0);
    }
}

void TestEngineMaildir::copyAndMoveAreNotRepeated()
{
    const QByteArray mail = Mail("Copied once", "Body.\n");
    const QString kept = PutMessage(Dir(QString()), "7100.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "7100.b.host", mail, Stored(2));

    // A second copy run finds its copy already there.
    for (int round = 0; round < 2; ++round)
    {
        QCOMPARE(Search(QStringLiteral("Inbox\\"), 5, QStringLiteral("Dups\\")).results.size(), 1);
        QCOMPARE(MessageFiles(Dir(QStringLiteral("Dups"))).size(), 1);
        // A copy found in place counts as done, not as failed, so both rounds give the same tally.
        QCOMPARE(m_tally.Done, 1);
        QCOMPARE(m_tally.Failed, 0);
    }
    QCOMPARE(MessageFiles(Dir(QString())).size(), 2);

    // A move whose copy is already in the target (as a move stopped between its copy and its delete
    // leaves it) only removes the original.
    QCOMPARE(Search(QStringLiteral("Inbox\\"), 6, QStringLiteral("Dups\\")).results.size(), 1);
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Dups"))).size(), 1);
    QCOMPARE(MessageFiles(Dir(QString())), QStringList{kept});
    QVERIFY(ReadFile(MessageFiles(Dir(QStringLiteral("Dups"))).at(0))
                .contains("X-Message-Flag: This message is duplicate"));
}

void TestEngineMaildir::refusedTargetIsAFailure()
{
    // Maildir++ cannot hold a folder name with a dot: the move fails, and the original stays.
    const QByteArray mail = Mail("Nowhere to go", "Body.\n");
    const QString kept = PutMessage(Dir(QString()), "7200.a.host", mail, Stored(1));
    const QString dup = PutMessage(Dir(QString()), "7200.b.host", mail, Stored(2));
    // The dot separates folder levels in Maildir++ directory names, so Dups.x would read as a
    // folder x inside Dups.
    QCOMPARE(Search(QStringLiteral("Inbox\\"), 6, QStringLiteral("Dups.x\\")).results.size(), 1);
    QCOMPARE(m_tally.Failed, 1);
    QCOMPARE(m_tally.Done, 0);
    QVERIFY(!m_tally.FirstFailure.isEmpty());
    QCOMPARE(MessageFiles(Dir(QString())).size(), 2);
    QVERIFY(QFileInfo::exists(kept));
}

void TestEngineMaildir::changedDuplicateIsNotActedOn()
{
    // Another program rewrites the duplicate after it was compared: the delete must not take the new
    // content, which was never compared with anything.
    const QByteArray mail = Mail("Edited meanwhile", "Body.\n");
    PutMessage(Dir(QString()), "7400.a.host", mail, Stored(1));
    const QString dup = PutMessage(Dir(QString()), "7400.b.host", mail, Stored(2));
    const QByteArray edited = mail + "A line another program added.\n";

    CRecordingReporter reporter;
    // Runs inside Search, after the comparison and before the delete. The file is closed, and so
    // written out, when the lambda returns.
    reporter.onResult = [&]
    {
        QFile file(dup);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(edited), edited.size());
    };
    Search(QStringLiteral("Inbox\\"), 1, QString(), false, {}, 1, true, &reporter);
    QCOMPARE(reporter.results.size(), 1);
    QCOMPARE(ReadFile(dup), edited);
    QCOMPARE(m_tally.Failed, 1);
    QCOMPARE(m_tally.Done, 0);
}

namespace
{
// Global because a Qt message handler is a plain function and cannot capture a local list.
QStringList g_logged;
void RecordLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_logged.append(message);
}
} // namespace

void TestEngineMaildir::goneFolderIsNotTriedItemByItem()
{
    // The folder goes away (another program, an unmounted disk) after the search: its actions fail
    // with the folder's reason, without one attempt per duplicate.
    MakeMaildir(Dir(QStringLiteral("Gone")));
    const QByteArray mail = Mail("Folder goes away", "Body.\n");
    // Four equal mails make one kept copy and three duplicates, which is why the callback waits
    // for the third row: by then the search has reported them all and no action has succeeded yet.
    for (int i = 0; i < 4; ++i)
        PutMessage(Dir(QStringLiteral("Gone")), "7500." + QByteArray::number(i) + ".host", mail,
                   Stored(i + 1));

    CRecordingReporter reporter;
    bool moved = false;
    reporter.onResult = [&]
    {
        if (reporter.results.size() == 3)
            moved = QDir().rename(Dir(QStringLiteral("Gone")), m_tmp->filePath(QStringLiteral("elsewhere")));
    };
    QLoggingCategory::setFilterRules(QStringLiteral("quorvel.engine=true"));
    g_logged.clear();
    // The handler takes all log output while it is installed. It and the filter rules are put back
    // before the first check, because a failing check returns at once and would leave them in
    // place for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(RecordLog);
    Search(QStringLiteral("Gone\\"), 1, QString(), false, {}, 1, true, &reporter);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    QVERIFY(moved);
    QCOMPARE(reporter.results.size(), 3);
    // All three duplicates count as failed, yet the log has a single line that gives up on the
    // folder.
    QCOMPARE(m_tally.Failed, 3);
    QCOMPARE(m_tally.Done, 0);
    QCOMPARE(g_logged.filter(QStringLiteral("the rest is not tried")).size(), 1);
    QCOMPARE(MessageFiles(m_tmp->filePath(QStringLiteral("elsewhere"))).size(), 4);
}

void TestEngineMaildir::keptCopyIsTheFirstStored()
{
    // The first stored copy is kept even when its file name sorts after the other's.
    const QByteArray mail = Mail("Which one stays", "Body.\n");
    // File z is stored at minute 1 and file a at minute 2, so a choice by name would keep the
    // other one.
    const QString first = PutMessage(Dir(QString()), "7300.z.host", mail, Stored(1));
    PutMessage(Dir(QString()), "7300.a.host", mail, Stored(2));
    QCOMPARE(Search(QStringLiteral("Inbox\\"), 1).results.size(), 1);
    QCOMPARE(MessageFiles(Dir(QString())), QStringList{first});
}

void TestEngineMaildir::stopEndsTheSearch()
{
    const QByteArray mail = Mail("Stop me");
    PutMessage(Dir(QString()), "7000.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "7000.b.host", mail, Stored(2));
    const CRecordingReporter reporter =
        Search(QStringLiteral("Inbox\\"), 1, QString(), false, StoppedToken());
    QVERIFY(reporter.results.isEmpty());
    QCOMPARE(MessageFiles(Dir(QString())).size(), 2);
}

// One engine collects the items of both folders, a second one compares a single pair. Items go
// between them as entry id and store id strings, which cross opens in its own session. The first
// item named is the kept one, the second the duplicate.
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
    QCOMPARE(a.Candidates.size(), 1);
    QCOMPARE(b.Candidates.size(), 1);

    COstrelOutlookFile cross(&reporter, row);
    QVERIFY(cross.StartSession());
    cross.SetAction(5, QStringLiteral("Dups\\"), 0);
    int counter = 0;
    QVERIFY(cross.CompareAcrossFolders(a.Candidates.at(0).EntryId.ToString(), storeId,
                                       b.Candidates.at(0).EntryId.ToString(), storeId, counter,
                                       QStringLiteral("Inbox\\"), QStringLiteral("Work\\"), inboxId, workId,
                                       QStringLiteral("Mailbox"), QStringLiteral("Mailbox")));
    QCOMPARE(counter, 1);
    QCOMPARE(reporter.results.size(), 1);
    QCOMPARE(reporter.results.at(0).Location,
             QStringLiteral("Duplicate in (Mailbox\\Inbox\\) and (Mailbox\\Work\\)"));
    // The copy goes to the target in the duplicate's own store; the original stays.
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Dups"))).size(), 1);
    // The copy action also marks the original it leaves in Work.
    QVERIFY(ReadFile(MessageFiles(Dir(QStringLiteral("Work"))).at(0)).contains("This message is duplicate"));
    Q_UNUSED(copy);

    // An item that is gone: no duplicate, no failure.
    QVERIFY(!cross.CompareAcrossFolders(a.Candidates.at(0).EntryId.ToString(), storeId,
                                        QStringLiteral("no-such-item"), storeId, counter,
                                        QStringLiteral("Inbox\\"), QStringLiteral("Work\\"), inboxId, workId,
                                        QStringLiteral("Mailbox"), QStringLiteral("Mailbox")));
}

// Adds Trash and a folder below it so that the checked state and the order can be seen on two
// levels. The recording sink numbers the store 0 and the Inbox 1.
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
    // A Projects line that is missing gives index -1 and fails here too.
    QVERIFY(projects > sink.lines.indexOf(QStringLiteral("Mailbox>Work 10")));
    QVERIFY(projects > sink.lines.indexOf(QStringLiteral("Mailbox>Trash 10")));
    QVERIFY(old > 0);
    // The store has a line but no entry in Folders, hence one less.
    QCOMPARE(tree.Folders.size(), sink.lines.size() - 1);
    for (const ST_TREE_FOLDER& folder : tree.Folders)
        QCOMPARE(folder.StoreName, QStringLiteral("Mailbox"));
    // Deleted Items and below are unchecked; everything else is checked.
    for (int item = 0; item < sink.names.size(); ++item)
    {
        // Item 0, the store, is checked here too. QMap::value gives false for an item never set,
        // so SetChecked must have been called for whatever is expected to be on.
        const bool inTrash =
            sink.names.at(item) == QLatin1String("Trash") || sink.names.at(item) == QLatin1String("Old");
        QCOMPARE(sink.checked.value(item), !inTrash);
    }
}

void TestEngineMaildir::openStoreByNameAndId()
{
    const QString second = m_tmp->filePath(QStringLiteral("Second"));
    MakeStore(second, ELayout::Nested);
    // Two stores share a name. The lookup by name still has to succeed and return an id; which of
    // the two it picks is not checked.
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
    // The temporary engine never started a session, and the id belongs to no store.
    QVERIFY(!COstrelOutlookFile().OpenStore(QString(), wrongId));

    // A path of two names walks both and creates what is missing; without the last backslash only one.
    CRdoFolderRef folder;
    QString entryId;
    QVERIFY(engine.OpenFolder(QStringLiteral("New\\Child\\"), folder, QString(), entryId));
    QVERIFY(!folder.IsNull());
    QCOMPARE(folder.GetName(), QStringLiteral("Child"));
    QVERIFY(!entryId.isEmpty());
    // The id is read as well as written: left filled, it would win over the path in the next call.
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
