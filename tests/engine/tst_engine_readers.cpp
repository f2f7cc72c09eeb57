// Step 1 on read threads and the fingerprint cache, over real Maildir stores: the threaded read gives
// what reading one item at a time gives, a stop ends it, and remembered records spare only the
// reads of unchanged files, whatever state the cache file is in.

#include "../mailstore/component/MaildirFixture.h"

#include "engine/CBodyDigestAhead.h"
#include "engine/CFingerprintCache.h"
#include "engine/CItemRecordReader.h"
#include "engine/COstrelOutlookFile.h"
#include "engine/IRunReporter.h"
#include "mailstore/journal/CRunJournal.h"
#include "mailstore/mime/CMimeMessage.h"

#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <stop_token>
#include <sys/stat.h>

using namespace MaildirFixture;

namespace
{
class CRecordingReporter : public IRunReporter
{
public:
    QStringList rows; // every result row as one line
    std::function<void(const QString&)> onStatus;

    int AddProgressRow(const QString&) override { return 0; }
    void SetProgressStatus(int, const QString& text, RunColour) override
    {
        if (onStatus)
            onStatus(text);
    }
    void SetProgressCount(int, int, RunColour) override {}
    void SetProgressPercent(int) override {}
    void AddResultRow(const ST_RESULT_ROW& r) override
    {
        // Both stores are searched alike: the store's name is left out.
        const QString location = r.Location.section(QLatin1Char('\\'), 3);
        rows.append(QStringList{location, QString::number(r.IconIndex), r.Sender, r.Recipients, r.Subject,
                                QString::number(r.Created.GetDate(), 'f', 9),
                                QString::number(r.Received.GetDate(), 'f', 9), QString::number(r.Size),
                                r.LeftUnchanged}
                        .join(QLatin1Char('|')));
    }
};

struct ST_SEARCH
{
    QStringList rows;
    QStringList candidates; // entry id, subject, sender and fingerprint of each, in step 1's order
    int done = 0;
    int failed = 0;
};

QStringList g_warnings;
void RecordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("fingerprint cache")))
        g_warnings.append(message);
}

QDateTime Stored(int minute)
{
    return QDateTime(QDate(2024, 3, 4), QTime(12, 0)).addSecs(60 * minute);
}

// Mail of the given subject, sender, date line (none when empty) and body, with a message id.
QByteArray Letter(const QByteArray& subject, const QByteArray& from, const QByteArray& date,
                  const QByteArray& body, const QByteArray& messageId, const QByteArray& extra = {})
{
    QByteArray mail = "From: " + from + "\nTo: Bob <bob@example.org>, carl@example.org\n";
    if (!date.isEmpty())
        mail += "Date: " + date + "\n";
    return mail + "Message-ID: <" + messageId + ">\nSubject: " + subject + "\n" + extra + "\n" + body;
}

// A folder of many groups of copies: subjects that sort together, apostrophes, encoded words, no
// date, a meeting request, equal subjects with other bodies, and pairs that only a message id joins.
void FillFolder(const QString& dir)
{
    int minute = 0;
    const auto put = [&](const QByteArray& base, const QByteArray& mail, int copies)
    {
        // Copies are stored later, some in new/, with other flags.
        PutMessage(dir, base + ".a.host", mail, Stored(++minute));
        for (int c = 0; c < copies; ++c)
            PutMessage(dir, base + "." + QByteArray::number(c) + ".copy", mail, Stored(100 + ++minute),
                       c % 2 ? "FS" : "", c == 2);
    };
    const QList<QByteArray> subjects = {
        "Budget", "budget", "Re: Budget", "Don't forget", "=?UTF-8?B?R3LDvMOfZQ==?=", "Quarterly report",
        "Lunch",  ""};
    int n = 0;
    for (const QByteArray& subject : subjects)
    {
        for (int variant = 0; variant < 3; ++variant)
        {
            ++n;
            const QByteArray from = variant == 2 ? "\"Ann\" <ann@example.org>" : "Carl <carl@example.net>";
            const QByteArray date = variant == 1
                                        ? QByteArray()
                                        : "Mon, 04 Mar 2024 10:2" + QByteArray::number(variant) + ":30 +0000";
            put("10" + QByteArray::number(n),
                Letter(subject, from, date, "Body " + QByteArray::number(n % 5) + " of it's own.\n",
                       QByteArray::number(n) + "@example.org"),
                n % 4);
        }
    }
    // Subjects that differ only where the fingerprint does not look: one pair shares its message id.
    put("201", Letter("Test", "ann@example.org", "Tue, 05 Mar 2024 09:00:00 +0000", "Same.\n", "same@x"), 0);
    put("202", Letter("TeXY", "ann@example.org", "Tue, 05 Mar 2024 09:00:00 +0000", "Same.\n", "same@x"), 0);
    put("203", Letter("Tezz", "ann@example.org", "Tue, 05 Mar 2024 09:00:00 +0000", "Same.\n", "other@x"), 0);
    put("301",
        Letter("Meeting", "ann@example.org", "Tue, 05 Mar 2024 09:00:00 +0000",
               "BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n", "cal@x",
               "MIME-Version: 1.0\nContent-Type: text/calendar; method=REQUEST\n"),
        2);
}

// Writes a whole file and gives it a modification time.
void WriteAt(const QString& path, const QByteArray& data, const QDateTime& time)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    file.flush();
    if (time.isValid())
        file.setFileTime(time, QFileDevice::FileModificationTime);
}

// Puts another file (a new inode) with this content and time in the place of path.
void ReplaceAt(const QString& path, const QByteArray& data, const QDateTime& time)
{
    // Made beside the old file, so it is another inode, then put in its place.
    WriteAt(path + QStringLiteral(".new"), data, time);
    if (::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                 QFile::encodeName(path).constData()) != 0)
        qFatal("cannot replace %s", qPrintable(path));
}

// The files of a folder as "name<TAB>content", for comparing two stores made alike.
QStringList Contents(const QString& dir)
{
    QStringList out;
    for (const QString& path : MessageFiles(dir))
        out.append(QFileInfo(path).fileName() + QLatin1Char('\t') +
                   QString::fromLatin1(ReadFile(path).toHex()));
    return out;
}
} // namespace

class TestEngineReaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void threadedReadEqualsOneItemAtATime_data();
    void threadedReadEqualsOneItemAtATime();
    void stopDuringTheThreadedRead();
    void rememberedRecordSkipsTheParse();
    void changedFileIsReadAgain_data();
    void changedFileIsReadAgain();
    void brokenCacheLeavesTheRunCorrect_data();
    void brokenCacheLeavesTheRunCorrect();
    void cacheFileIsPrivate();
    void otherTimeZoneReadsAgain();
    void journalledRunTakesRememberedRecords();
    void rememberedRecordGivesTheSameCandidate_data();
    void rememberedRecordGivesTheSameCandidate();
    void bodiesReadAheadAsTheWalkReadsThem_data();
    void bodiesReadAheadAsTheWalkReadsThem();

private:
    // Steps 1 to 3 (or step 1 alone) on the inbox of store storeName with threads read threads.
    ST_SEARCH Search(const QString& storeName, int threads, int action = 4, bool dryRun = true,
                     const QList<int>& criteria = {1, 1, 1, 0, 0, 0, 0, 0, 0}, std::stop_token stop = {},
                     CRecordingReporter* into = nullptr, bool stepOneOnly = false,
                     const QString& runId = QString());

    // Called with the searched store's root between step 1 and the rest, when set.
    std::function<void(const QString& root)> m_betweenSteps;
    QTemporaryDir* m_tmp = nullptr;
    QString m_rootA;
    QString m_rootB;
};

void TestEngineReaders::init()
{
    m_betweenSteps = nullptr;
    m_tmp = new QTemporaryDir;
    m_rootA = m_tmp->filePath(QStringLiteral("A"));
    m_rootB = m_tmp->filePath(QStringLiteral("B"));
    MakeStore(m_rootA, ELayout::PlusPlus);
    MakeStore(m_rootB, ELayout::PlusPlus);
    UseProfile(m_tmp->path(), {{QStringLiteral("A"), m_rootA, QStringLiteral("maildir++")},
                               {QStringLiteral("B"), m_rootB, QStringLiteral("maildir++")}});
    // Each test begins with a cache of its own.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("cache"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("state"))));
    g_warnings.clear();
}

void TestEngineReaders::cleanup()
{
    delete m_tmp;
    m_tmp = nullptr;
}

ST_SEARCH TestEngineReaders::Search(const QString& storeName, int threads, int action, bool dryRun,
                                    const QList<int>& criteria, std::stop_token stop,
                                    CRecordingReporter* into, bool stepOneOnly, const QString& runId)
{
    CRecordingReporter own;
    CRecordingReporter& reporter = into ? *into : own;
    ST_SEARCH result;
    {
        COstrelOutlookFile engine(&reporter, 0);
        if (!engine.StartSession())
            qFatal("no session");
        QString reason;
        if (!runId.isEmpty() && !engine.SetRunJournal(runId, &reason))
            qFatal("no journal: %s", qPrintable(reason));
        engine.SetStopToken(stop);
        engine.SetReadThreads(threads);
        engine.SetDateFilter(1, 0, {}, {});
        engine.SetAction(action, QString(), 0);
        engine.SetCriteria(criteria[0], criteria[1], criteria[2], criteria[3], criteria[4], criteria[5],
                           criteria[6], criteria[7], criteria[8]);
        engine.SetDryRun(dryRun);
        QString storeId;
        if (!engine.OpenStore(storeName, storeId))
            qFatal("no store");
        CRdoFolderRef folder;
        QString entryId;
        engine.OpenFolder(QStringLiteral("Inbox\\"), folder, QString(), entryId);
        ST_LIST_SATORE list;
        engine.CollectFolderItems(folder, list);
        for (const ST_CANDIDATE& c : list.Candidates)
        {
            QStringList words;
            for (quint32 w : c.Checksum.Words)
                words.append(QString::number(w, 16));
            result.candidates.append(QStringList{c.EntryId.ToString(), c.Subject.ToString(),
                                                 c.SenderEmail.ToString(), words.join(QLatin1Char(' '))}
                                         .join(QLatin1Char('|')));
        }
        if (m_betweenSteps)
            m_betweenSteps(storeName == QLatin1String("A") ? m_rootA : m_rootB);
        if (!stepOneOnly)
            engine.ProcessDuplicates(folder, list);
        result.done = engine.Tally().Done;
        result.failed = engine.Tally().Failed;
    }
    result.rows = reporter.rows;
    return result;
}

// Each row: the criteria and the action; both stores hold the same files, one is searched one item at
// a time, the other on four threads (twice: the second run takes its records from the cache).
void TestEngineReaders::threadedReadEqualsOneItemAtATime_data()
{
    QTest::addColumn<QList<int>>("criteria");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("preview");
    QTest::newRow("default criteria, flag, preview") << QList<int>{1, 1, 1, 0, 0, 0, 0, 0, 0} << 4 << true;
    QTest::newRow("every field but attachments, formatting ignored, flag, preview")
        << QList<int>{1, 1, 1, 1, 1, 1, 1, 0, 1} << 4 << true;
    // The flag texts written ahead on other threads give the files the one-thread run gives.
    QTest::newRow("default criteria, flag") << QList<int>{1, 1, 1, 0, 0, 0, 0, 0, 0} << 4 << false;
    QTest::newRow("default criteria, delete") << QList<int>{1, 1, 1, 0, 0, 0, 0, 0, 0} << 1 << false;
    QTest::newRow("subject and sender only, move to Deleted Items")
        << QList<int>{0, 1, 1, 0, 0, 0, 0, 0, 0} << 3 << false;
}

void TestEngineReaders::threadedReadEqualsOneItemAtATime()
{
    QFETCH(QList<int>, criteria);
    QFETCH(int, action);
    QFETCH(bool, preview);
    FillFolder(m_rootA);
    FillFolder(m_rootB);

    // A run that changes mail is journalled, and so writes in batches, as the program's runs do.
    QString error;
    const std::shared_ptr<CRunJournal> journalA =
        preview ? nullptr : CRunJournal::Create(QStringLiteral("T"), {}, &error);
    const std::shared_ptr<CRunJournal> journalB =
        preview ? nullptr : CRunJournal::Create(QStringLiteral("T"), {}, &error);
    QVERIFY2(preview || (journalA && journalB), qPrintable(error));
    const ST_SEARCH one = Search(QStringLiteral("A"), 0, action, preview, criteria, {}, nullptr, false,
                                 journalA ? journalA->Id() : QString());
    const ST_SEARCH threaded = Search(QStringLiteral("B"), 4, action, preview, criteria, {}, nullptr, false,
                                      journalB ? journalB->Id() : QString());
    QVERIFY(one.rows.size() >= 20);
    QCOMPARE(threaded.candidates, one.candidates);
    QCOMPARE(threaded.rows, one.rows);
    QCOMPARE(threaded.done, one.done);
    QCOMPARE(threaded.failed, one.failed);
    QCOMPARE(Contents(m_rootB), Contents(m_rootA));
    QCOMPARE(Contents(m_rootB + QStringLiteral("/.Trash")), Contents(m_rootA + QStringLiteral("/.Trash")));
    if (!preview)
        return;
    const qint64 before = CMimeMessage::ParseCount();
    const ST_SEARCH again = Search(QStringLiteral("B"), 4, action, preview, criteria, {}, nullptr, true);
    QCOMPARE(CMimeMessage::ParseCount(), before);
    QCOMPARE(again.candidates, one.candidates);
}

void TestEngineReaders::stopDuringTheThreadedRead()
{
    FillFolder(m_rootA);
    const int files = int(MessageFiles(m_rootA).size());

    // Stopped before: no message is read.
    std::stop_source early;
    early.request_stop();
    qint64 before = CMimeMessage::ParseCount();
    ST_SEARCH stopped =
        Search(QStringLiteral("A"), 4, 1, false, {1, 1, 1, 0, 0, 0, 0, 0, 0}, early.get_token());
    QCOMPARE(CMimeMessage::ParseCount(), before);
    QVERIFY(stopped.candidates.isEmpty());

    // Stopped while the threads read: no candidate, no row, no mail changed.
    std::stop_source source;
    CRecordingReporter reporter;
    reporter.onStatus = [&](const QString& text)
    {
        if (text.startsWith(QLatin1String("Processing Step 1")))
            source.request_stop();
    };
    stopped =
        Search(QStringLiteral("A"), 4, 1, false, {1, 1, 1, 0, 0, 0, 0, 0, 0}, source.get_token(), &reporter);
    QVERIFY(source.stop_requested());
    QVERIFY(stopped.candidates.isEmpty());
    QVERIFY(stopped.rows.isEmpty());
    QCOMPARE(MessageFiles(m_rootA).size(), files);
}

void TestEngineReaders::rememberedRecordSkipsTheParse()
{
    FillFolder(m_rootA);
    // A name that is not ASCII is remembered by its UTF-8 bytes and found by them again.
    PutMessage(m_rootA, "503.\xc3\xa9t\xc3\xa9-\xe2\x82\xac.host", Mail("Accent"), Stored(3));
    const int files = int(MessageFiles(m_rootA).size());
    qint64 before = CMimeMessage::ParseCount();
    const ST_SEARCH first =
        Search(QStringLiteral("A"), 2, 4, true, {1, 1, 1, 0, 0, 0, 0, 0, 0}, {}, nullptr, true);
    QCOMPARE(CMimeMessage::ParseCount() - before, files);

    before = CMimeMessage::ParseCount();
    const ST_SEARCH second =
        Search(QStringLiteral("A"), 2, 4, true, {1, 1, 1, 0, 0, 0, 0, 0, 0}, {}, nullptr, true);
    QCOMPARE(CMimeMessage::ParseCount() - before, 0);
    QCOMPARE(second.candidates, first.candidates);

    // A criterion the remembered records lack makes them be read again, once.
    before = CMimeMessage::ParseCount();
    Search(QStringLiteral("A"), 2, 4, true, {1, 1, 1, 1, 0, 0, 0, 0, 0}, {}, nullptr, true);
    QCOMPARE(CMimeMessage::ParseCount() - before, files);
    before = CMimeMessage::ParseCount();
    Search(QStringLiteral("A"), 2, 4, true, {1, 1, 1, 1, 0, 0, 0, 0, 0}, {}, nullptr, true);
    QCOMPARE(CMimeMessage::ParseCount() - before, 0);
    QVERIFY(g_warnings.isEmpty());
}

// Each row: how the file of one message changes under the same name between two runs.
void TestEngineReaders::changedFileIsReadAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("other size") << QStringLiteral("size");
    QTest::newRow("other time") << QStringLiteral("time");
    QTest::newRow("same size and time, another file") << QStringLiteral("inode");
}

void TestEngineReaders::changedFileIsReadAgain()
{
    QFETCH(QString, change);
    PutMessage(m_rootA, "501.a.host", Mail("Keep"), Stored(1));
    const QString path = PutMessage(m_rootA, "502.a.host", Mail("Wxyz"), Stored(2));
    Search(QStringLiteral("A"), 2, 4, true, {1, 1, 1, 0, 0, 0, 0, 0, 0}, {}, nullptr, true);

    // The subject changes where the fingerprint looks; the message id stays.
    QByteArray changed = Mail("Wxyz");
    changed.replace("Subject: Wxyz",
                    change == QLatin1String("size") ? "Subject: Axyz and more" : "Subject: Axyz");
    if (change == QLatin1String("inode"))
        ReplaceAt(path, changed, Stored(2));
    else
        WriteAt(path, changed, change == QLatin1String("time") ? Stored(3) : Stored(2));
    QCOMPARE(QFileInfo(path).lastModified(), change == QLatin1String("time") ? Stored(3) : Stored(2));

    const qint64 before = CMimeMessage::ParseCount();
    const ST_SEARCH after =
        Search(QStringLiteral("A"), 2, 4, true, {1, 1, 1, 0, 0, 0, 0, 0, 0}, {}, nullptr, true);
    QCOMPARE(CMimeMessage::ParseCount() - before, 1);
    QCOMPARE(after.candidates.size(), 2);
    QVERIFY(after.candidates.at(0).section(QLatin1Char('|'), 1, 1).startsWith(QLatin1String("axyz")));
}

// Each row: what is wrong with the cache; the run's results are those of a run without one, with one
// warning however many folders are searched.
void TestEngineReaders::brokenCacheLeavesTheRunCorrect_data()
{
    QTest::addColumn<QString>("broken");
    QTest::newRow("file holds garbage") << QStringLiteral("garbage");
    QTest::newRow("file is cut short") << QStringLiteral("truncated");
    QTest::newRow("folder cannot be made") << QStringLiteral("folder");
}

void TestEngineReaders::brokenCacheLeavesTheRunCorrect()
{
    QFETCH(QString, broken);
    FillFolder(m_rootA);
    FillFolder(m_rootB);
    const ST_SEARCH plain = Search(QStringLiteral("A"), 0);

    const QString folder = CFingerprintCache::DefaultFolder();
    const QString file = folder + QLatin1Char('/') + CFingerprintCache::FileName();
    if (broken == QLatin1String("folder"))
    {
        // A file where the folder should be: nothing can be made there.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("blocked"))));
        QDir().mkpath(m_tmp->filePath(QStringLiteral("blocked")));
        WriteAt(m_tmp->filePath(QStringLiteral("blocked/quorvel")), "not a folder", QDateTime());
    }
    else
    {
        // A good cache of store B first, closed (so that all of it is in the file), then damaged.
        Search(QStringLiteral("B"), 2);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("elsewhere"))));
        CFingerprintCache::Shared();
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("cache"))));
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("state"))));
        QFile f(file);
        QVERIFY(f.size() > 4096);
        QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (broken == QLatin1String("garbage"))
        {
            const QByteArray junk(int(f.size()), 'x');
            QCOMPARE(f.write(junk), junk.size());
        }
        else
        {
            QVERIFY(f.resize(f.size() / 2));
        }
        f.close();
    }

    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(RecordWarnings);
    const ST_SEARCH first = Search(QStringLiteral("B"), 2);
    const ST_SEARCH second = Search(QStringLiteral("B"), 2);
    qInstallMessageHandler(previous);
    QCOMPARE(g_warnings.size(), 1);
    QCOMPARE(first.rows, plain.rows);
    QCOMPARE(second.rows, plain.rows);
}

void TestEngineReaders::cacheFileIsPrivate()
{
    FillFolder(m_rootA);
    Search(QStringLiteral("A"), 2);
    const QString folder = CFingerprintCache::DefaultFolder();
    QCOMPARE(folder, m_tmp->filePath(QStringLiteral("cache/quorvel")));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    int files = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
    {
        QCOMPARE(::stat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        ++files;
    }
    QVERIFY(files >= 1);
}

void TestEngineReaders::otherTimeZoneReadsAgain()
{
    // Late in the evening in UTC is the next day in Tokyo: the received day word tells them apart.
    const QByteArray late = "Mon, 04 Mar 2024 20:30:00 +0000";
    PutMessage(m_rootA, "601.a.host", Letter("Late", "ann@example.org", late, "Evening.\n", "late@x"),
               Stored(1));
    PutMessage(m_rootA, "602.a.host", Letter("Late", "ann@example.org", late, "Evening.\n", "late@x"),
               Stored(2));
    const QList<int> withDate = {1, 1, 1, 0, 0, 0, 1, 0, 0};
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "UTC");
    tzset();
    const ST_SEARCH inUtc = Search(QStringLiteral("A"), 2, 4, true, withDate, {}, nullptr, true);

    qputenv("TZ", "Asia/Tokyo");
    tzset();
    // The cache is opened anew, as by the next run.
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("elsewhere"))));
    CFingerprintCache::Shared();
    qputenv("XDG_CACHE_HOME", cacheHome);
    const qint64 before = CMimeMessage::ParseCount();
    const ST_SEARCH inTokyo = Search(QStringLiteral("A"), 2, 4, true, withDate, {}, nullptr, true);
    const qint64 parsed = CMimeMessage::ParseCount() - before;
    const ST_SEARCH oneAtATime = Search(QStringLiteral("A"), 0, 4, true, withDate, {}, nullptr, true);
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();

    QCOMPARE(parsed, 2);
    QCOMPARE(inTokyo.candidates, oneAtATime.candidates);
    QVERIFY(inTokyo.candidates != inUtc.candidates);
}

// A run that changes mail has its store journalled; its step 1 still reads on the threads and takes
// the records a preview remembered.
void TestEngineReaders::journalledRunTakesRememberedRecords()
{
    FillFolder(m_rootA);
    const ST_SEARCH preview =
        Search(QStringLiteral("A"), 2, 4, true, {1, 1, 1, 0, 0, 0, 0, 0, 0}, {}, nullptr, true);
    QString error;
    const std::shared_ptr<CRunJournal> journal = CRunJournal::Create(QStringLiteral("T"), {}, &error);
    QVERIFY2(journal, qPrintable(error));
    const qint64 before = CMimeMessage::ParseCount();
    const ST_SEARCH journalled = Search(QStringLiteral("A"), 2, 4, false, {1, 1, 1, 0, 0, 0, 0, 0, 0}, {},
                                        nullptr, true, journal->Id());
    QCOMPARE(CMimeMessage::ParseCount() - before, 0);
    QCOMPARE(journalled.candidates, preview.candidates);
}

// Each row: the texts of one record. What the walk takes from the record as the cache gives it back
// is what it takes from the record as read.
void TestEngineReaders::rememberedRecordGivesTheSameCandidate_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("senderEmail");
    QTest::addColumn<QString>("messageClass");
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<bool>("dated");
    QTest::newRow("mixed case") << QStringLiteral("Re: Budget Q3") << QStringLiteral("Ann.Lee@Example.ORG")
                                << QStringLiteral("IPM.Note") << QStringLiteral("<A1@Example.org>") << true;
    QTest::newRow("outside ASCII") << QStringLiteral("Über Größe ÆØÅ ΣΊΣΥΦΟΣ 日本")
                                   << QStringLiteral("jörg@exämple.de") << QStringLiteral("IPM.Note")
                                   << QStringLiteral("<ü@x>") << true;
    QTest::newRow("apostrophes, no id") << QStringLiteral("Don''t Go") << QStringLiteral("o''neil@x.org")
                                        << QStringLiteral("IPM.Note") << QString() << true;
    QTest::newRow("skipped class in lower case")
        << QStringLiteral("Call") << QStringLiteral("a@b") << QStringLiteral("ipm.schedule.meeting.request")
        << QStringLiteral("<m@x>") << true;
    QTest::newRow("class outside ASCII") << QStringLiteral("S") << QStringLiteral("a@b")
                                         << QStringLiteral("Nöte.ipm.contact") << QString() << true;
    QTest::newRow("empty texts, no date") << QString() << QString() << QString() << QString() << false;
    // UTF-8 cannot carry half a surrogate pair: such a record is read again next time, never changed.
    QTest::newRow("half a surrogate pair")
        << (QStringLiteral("Cut ") + QChar(0xd800)) << QStringLiteral("a@b") << QStringLiteral("IPM.Note")
        << QString() << true;
}

void TestEngineReaders::rememberedRecordGivesTheSameCandidate()
{
    QFETCH(QString, subject);
    QFETCH(QString, senderEmail);
    QFETCH(QString, messageClass);
    QFETCH(QString, messageId);
    QFETCH(bool, dated);
    ST_ITEM_RECORD record;
    record.Subject = subject;
    record.SenderEmail = senderEmail;
    record.MessageClass = messageClass;
    record.MessageId = messageId;
    record.Received = dated ? COleDateTime(45000.5) : COleDateTime::Invalid();
    for (int w = 0; w < 8; ++w)
        record.Words[w] = quint32(0x01020304u * quint32(w + 1));
    record.WordMask = 0xb7;

    const QByteArray bytes = CItemRecordReader::Encode(record);
    if (!subject.isValidUtf16())
    {
        QVERIFY(bytes.isEmpty());
        return;
    }
    QVERIFY(!bytes.isEmpty());
    ST_ITEM_RECORD back;
    QVERIFY(CItemRecordReader::Decode(bytes, &back));
    QCOMPARE(back.Subject, record.Subject);
    QCOMPARE(back.SenderEmail, record.SenderEmail);
    QCOMPARE(back.MessageClass, record.MessageClass);
    QCOMPARE(back.MessageId, record.MessageId);

    const ST_ITEM_SLIM read = CItemRecordReader::Slim(record);
    ST_ITEM_SLIM remembered;
    QVERIFY(CItemRecordReader::DecodeSlim(bytes, &remembered));
    QCOMPARE(remembered.LowerSubject, read.LowerSubject);
    QCOMPARE(remembered.LowerSenderEmail, read.LowerSenderEmail);
    QCOMPARE(remembered.SkippedClass, read.SkippedClass);
    QCOMPARE(remembered.MessageIdKey, read.MessageIdKey);
    QCOMPARE(remembered.Received.IsValid(), read.Received.IsValid());
    if (read.Received.IsValid())
        QCOMPARE(remembered.Received.GetDate(), read.Received.GetDate());
    QCOMPARE(remembered.WordMask, read.WordMask);
    for (int w = 0; w < 8; ++w)
        QCOMPARE(remembered.Words[w], read.Words[w]);

    // Cut anywhere, the bytes are refused, never misread.
    for (qsizetype cut = 0; cut < bytes.size(); ++cut)
        QVERIFY(!CItemRecordReader::DecodeSlim(bytes.left(cut), &remembered));
}

// Each row: what happens to the file of a copy after step 1 has read it, before the walk compares it.
// The walk that reads one item at a time and the one whose bodies another thread reads ahead find the
// same duplicates, and only what the file holds when the walk comes to it counts.
void TestEngineReaders::bodiesReadAheadAsTheWalkReadsThem_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("duplicate");
    QTest::newRow("unchanged") << QString() << true;
    QTest::newRow("body rewritten in place") << QStringLiteral("rewrite") << false;
    QTest::newRow("replaced by another file") << QStringLiteral("replace") << false;
    QTest::newRow("removed") << QStringLiteral("remove") << false;
}

void TestEngineReaders::bodiesReadAheadAsTheWalkReadsThem()
{
    QFETCH(QString, change);
    QFETCH(bool, duplicate);
    const QByteArray mail = Letter("Read ahead", "ann@example.org", "Tue, 05 Mar 2024 09:00:00 +0000",
                                   "The body as step 1 read it.\n", "ahead@x");
    for (const QString& root : {m_rootA, m_rootB})
    {
        FillFolder(root);
        PutMessage(root, "601.a.host", mail, Stored(500));
        PutMessage(root, "601.b.host", mail, Stored(501));
    }
    m_betweenSteps = [&](const QString& root)
    {
        const QStringList copies = MessageFiles(root).filter(QStringLiteral("601.b.host"));
        QCOMPARE(copies.size(), 1);
        const QString path = copies.first();
        QByteArray other = mail;
        other.replace("as step 1 read it", "as it is now, the same length");
        if (change == QLatin1String("rewrite"))
        {
            WriteAt(path, other, Stored(501));
        }
        else if (change == QLatin1String("replace"))
        {
            ReplaceAt(path, other, Stored(501));
        }
        else if (change == QLatin1String("remove"))
        {
            QVERIFY(QFile::remove(path));
        }
    };

    const ST_SEARCH one = Search(QStringLiteral("A"), 0);
    const qint64 handed = CBodyDigestAhead::HandedTotal();
    CBodyDigestAhead::SetWaitForThread(true);
    const auto unset = qScopeGuard([] { CBodyDigestAhead::SetWaitForThread(false); });
    const ST_SEARCH ahead = Search(QStringLiteral("B"), 2);
    // The bodies of the other groups of copies came from the thread.
    QVERIFY(CBodyDigestAhead::HandedTotal() - handed >= 10);
    QCOMPARE(ahead.rows, one.rows);
    QCOMPARE(ahead.done, one.done);
    QCOMPARE(ahead.failed, one.failed);
    const auto found = [](const ST_SEARCH& search)
    { return !search.rows.filter(QStringLiteral("|Read ahead|")).isEmpty(); };
    QCOMPARE(found(one), duplicate);
    QCOMPARE(found(ahead), duplicate);
}

QTEST_GUILESS_MAIN(TestEngineReaders)
#include "tst_engine_readers.moc"
