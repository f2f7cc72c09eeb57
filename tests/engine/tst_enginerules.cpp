// The engine's rules that need no mail store: the text hash, the same-fingerprint chain, body
// normalising, the date filter and the file comparison of attachments.

#include "base/CClock.h"
#include "engine/COstrelOutlookFile.h"
#include "mailstore/mime/CBodyTextHash.h"

#include <QTemporaryDir>
#include <QtTest>

// Checks COstrelOutlookFile, ST_CHECKSUM and CBodyTextHash against small tables of inputs and
// expected results. Qt Test pairs a slot with the slot of the same name plus "_data": the latter
// fills a table, and the former then runs once per row and fetches the columns by name and type. A
// clock fixed by init() and released by cleanup() is the state the tests share, and the date tests
// depend on it. The text hash is checked first by worked values and later serves as the reference
// for the body hash fed in pieces.
class TestEngineRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void hashText_data();
    void hashText();
    void nextSameXor_data();
    void nextSameXor();
    void normalizeBody();
    void bodyTextHashAgrees_data();
    void bodyTextHashAgrees();
    void predefinedPeriods_data();
    void predefinedPeriods();
    void manualRanges_data();
    void manualRanges();
    void daysBeforeNow();
    void compareFiles();
};

// Qt Test calls this before each test function and again for each data row, but after the table
// has been filled. The period rows therefore hold ages in days, which the test body turns into
// dates once the clock is fixed.
void TestEngineRules::init()
{
    // "Now" is fixed half a minute after a local midnight, where a day boundary is nearest: the
    // periods then depend neither on the machine's speed, nor its zone, nor the hour the tests run.
    CClock::SetFixedNow(QDateTime(QDate(2024, 3, 4), QTime(0, 0, 30)));
}

void TestEngineRules::cleanup()
{
    // Runs after a failed row too, so the fixed instant does not outlive the test that needed it.
    CClock::SetFixedNow(QDateTime());
}

// The expected words start from 0x00CD00EF. In each full group of four UTF-16 units, the first is
// XORed into the low half and the second into the high half. "abcd" gives 0xEF ^ 0x61 = 0x8E and
// 0xCD ^ 0x62 = 0xAF, so 0x00AF008E. Texts under four units keep the start value, which is why
// "abc" and "x" share a hash.
void TestEngineRules::hashText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("hash");
    QTest::newRow("empty") << QString() << 0u;
    QTest::newRow("three letters") << QStringLiteral("abc") << 0x00CD00EFu;
    QTest::newRow("one letter") << QStringLiteral("x") << 0x00CD00EFu;
    // "abcd": low ^= 'a', high ^= 'b'.
    QTest::newRow("four letters") << QStringLiteral("abcd") << ((0xCDu ^ 'b') << 16 | (0xEFu ^ 'a'));
    // Units 2 and 3 of each group and a short tail do not count.
    QTest::newRow("skipped units") << QStringLiteral("abXYz") << ((0xCDu ^ 'b') << 16 | (0xEFu ^ 'a'));
    // The second group is XORed onto the result of the first: 0x8E ^ 0x65 = 0xEB and 0xAF ^ 0x66 =
    // 0xC9, so 0x00C900EB.
    QTest::newRow("two groups") << QStringLiteral("abcdefgh")
                                << ((0xCDu ^ 'b' ^ 'f') << 16 | (0xEFu ^ 'a' ^ 'e'));
    // Units above 0xFF must enter whole, not cut to a byte: 0xCD ^ 0x6587 = 0x654A and 0xEF ^
    // 0x4E2D = 0x4EC2 give 0x654A4EC2.
    QTest::newRow("wide code units") << QString::fromUtf16(u"\u4e2d\u6587xx")
                                     << (quint32(0xCD ^ 0x6587) << 16 | quint32(0xEF ^ 0x4e2d));
}

void TestEngineRules::hashText()
{
    QFETCH(QString, text);
    QFETCH(quint32, hash);
    QCOMPARE(COstrelOutlookFile::HashText(text), hash);
}

// For each item, "next" holds the index of the nearest later item with the same word, or -1 at the
// end of a chain. In the interleaved row, word 1 sits at 0, 2 and 5, so the links run 0 to 2, 2 to
// 5, 5 to -1.
void TestEngineRules::nextSameXor_data()
{
    QTest::addColumn<QList<quint32>>("words");
    QTest::addColumn<QList<int>>("next");
    QTest::newRow("empty") << QList<quint32>() << QList<int>();
    QTest::newRow("one item") << QList<quint32>{7} << QList<int>{-1};
    QTest::newRow("all different") << QList<quint32>{1, 2, 3} << QList<int>{-1, -1, -1};
    QTest::newRow("all the same") << QList<quint32>{5, 5, 5} << QList<int>{1, 2, -1};
    // Each chain skips the items of other words between its own.
    QTest::newRow("interleaved") << QList<quint32>{1, 2, 1, 3, 2, 1} << QList<int>{2, 4, 5, -1, -1, -1};
    // Word 0 (every criterion off) chains like any other word.
    QTest::newRow("zero word") << QList<quint32>{0, 9, 0} << QList<int>{2, -1, -1};
}

void TestEngineRules::nextSameXor()
{
    QFETCH(QList<quint32>, words);
    QFETCH(QList<int>, next);
    // The chain follows the XOR word alone: the other words differ on every item.
    QList<ST_CHECKSUM> checksums;
    for (int i = 0; i < words.size(); ++i)
    {
        ST_CHECKSUM checksum;
        checksum.Words[0] = quint32(i + 1);
        checksum.Words[7] = words.at(i);
        checksums.append(checksum);
    }
    // The second argument tells NextSameXor how to get the checksum out of a list item; here the
    // items are checksums themselves.
    QCOMPARE(ST_CHECKSUM::NextSameXor(checksums, [](const ST_CHECKSUM& checksum) { return checksum; }), next);
}

void TestEngineRules::bodyTextHashAgrees_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sameUnformatted"); // the same text once formatting is dropped
    QTest::newRow("empty") << QString() << QString();
    // With fewer than four units the word stays at its start value, so only the digest can tell
    // such texts apart.
    QTest::newRow("shorter than a group") << QStringLiteral("abc") << QStringLiteral("A B C");
    QTest::newRow("one group and a rest") << QStringLiteral("abcdef") << QStringLiteral("ABC\nDEF");
    QTest::newRow("whole groups") << QStringLiteral("Hello  World\r\n\tSee\u00A0You!")
                                  << QStringLiteral("helloworldseeyou!");
    QTest::newRow("only formatting") << QStringLiteral(" \t\r\n\u00A0") << QString();
    QTest::newRow("many groups") << QStringLiteral("The quick brown fox jumps over the lazy dog, twice.")
                                 << QStringLiteral("thequickbrownfoxjumpsoverthelazydog,twice.");
    QTest::newRow("letters beyond A to Z")
        << QStringLiteral("ÄÖ I \U0001F600 end") << QStringLiteral("ÄÖi\U0001F600END");
}

// The body hash given the text in any pieces gives the search's word of the whole text, and its
// digest tells texts apart exactly as the compared texts differ.
void TestEngineRules::bodyTextHashAgrees()
{
    QFETCH(QString, text);
    QFETCH(QString, sameUnformatted);
    for (const bool ignoreFormat : {false, true})
    {
        // The reference takes the long way: it normalises the whole text and hashes the result in
        // one go.
        const quint32 word =
            COstrelOutlookFile::HashText(COstrelOutlookFile::NormalizeBodyText(text, ignoreFormat));
        QByteArray digest;
        // Both ends are included, so an empty first or last piece is covered and an empty text
        // still gets one pass. The six units of "abcdef" give 7 cuts in two and 28 splits in
        // three. Cuts also fall between the two halves of a surrogate pair.
        for (qsizetype cut = 0; cut <= text.size(); ++cut)
        {
            CBodyTextHash hash(ignoreFormat);
            hash.Add(QStringView(text).first(cut));
            hash.Add(QStringView(text).sliced(cut));
            QCOMPARE(hash.Word(), word);
            const QByteArray now = hash.Digest();
            // The first cut has nothing to compare with; later ones must repeat its digest.
            QVERIFY(digest.isEmpty() || now == digest);
            digest = now;
            // Without the digest, in three pieces: groups begun in one piece end in another.
            for (qsizetype second = cut; second <= text.size(); ++second)
            {
                CBodyTextHash wordOnly(ignoreFormat, false);
                wordOnly.Add(QStringView(text).first(cut));
                wordOnly.Add(QStringView(text).sliced(cut, second - cut));
                wordOnly.Add(QStringView(text).sliced(second));
                QCOMPARE(wordOnly.Word(), word);
            }
        }
        CBodyTextHash other(ignoreFormat);
        other.Add(sameUnformatted);
        // Compares two yes-or-no answers, since the texts need not match. "abc" and "A B C" must
        // differ in digest while formatting counts and agree once it is ignored.
        QCOMPARE(other.Digest() == digest,
                 COstrelOutlookFile::NormalizeBodyText(sameUnformatted, ignoreFormat) ==
                     COstrelOutlookFile::NormalizeBodyText(text, ignoreFormat));
    }
}

void TestEngineRules::normalizeBody()
{
    COstrelOutlookFile engine;
    const QString body = QStringLiteral("Hello  World\r\n\tSee\u00A0You");
    QCOMPARE(engine.NormalizeBody(body), body);
    // Before this call the engine returns the body unchanged. After it, spaces, tabs, line breaks
    // and no-break spaces are dropped and A to Z become lower case.
    engine.SetCriteria(1, 1, 1, 0, 0, 0, 0, 0, 1);
    QCOMPARE(engine.NormalizeBody(body), QStringLiteral("helloworldseeyou"));
    QCOMPARE(engine.NormalizeBody(QStringLiteral("Hello World")),
             engine.NormalizeBody(QStringLiteral("helloworld")));
    // Only A to Z fold, whatever the locale.
    QCOMPARE(engine.NormalizeBody(QStringLiteral("ÄÖ I")), QStringLiteral("ÄÖi"));
}

void TestEngineRules::predefinedPeriods_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<double>("ageInDays"); // negative: after the run began
    QTest::addColumn<bool>("accepted");
    QTest::newRow("all time, future") << 0 << -3.0 << true;
    QTest::newRow("week, twenty hours old") << 1 << (20.0 / 24) << true;
    QTest::newRow("week, six days") << 1 << 6.5 << true;
    // The limit counts whole days elapsed, not calendar dates. From 4 March 00:00:30, an age of
    // 7.2 days is 25 February 19:12:30 and passes, while 8.0 days is 00:00:30 on that same date
    // and fails.
    QTest::newRow("week, seven days") << 1 << 7.2 << true;
    QTest::newRow("week, eight days") << 1 << 8.0 << false;
    QTest::newRow("week, after the run began") << 1 << -0.01 << false;
    QTest::newRow("week, a second after the run began") << 1 << (-1.0 / 86400) << false;
    // One minute before 00:00:30 is 23:59:30 on the previous date, so a change of date alone must
    // not push a message out.
    QTest::newRow("week, a minute old, yesterday") << 1 << (1.0 / 1440) << true;
    QTest::newRow("two years, 700 days") << 9 << 700.0 << true;
    QTest::newRow("two years, 740 days") << 9 << 740.0 << false;
    // 1095 is 3 * 365, and the extra 0.3 of a day does not count as another day.
    QTest::newRow("three years, 1095 days") << 10 << 1095.3 << true;
    QTest::newRow("unknown period") << 11 << 1.0 << false;
}

void TestEngineRules::predefinedPeriods()
{
    QFETCH(int, period);
    QFETCH(double, ageInDays);
    QFETCH(bool, accepted);
    COstrelOutlookFile engine;
    engine.SetDateFilter(1, period, {}, {});
    const COleDateTime date = COleDateTime::GetCurrentTime().AddDays(-ageInDays);
    QCOMPARE(engine.IsDateInRange(date), accepted);
    // Period 0 is left out because this test makes no demand on how "all time" treats an invalid
    // date; the other periods must refuse it.
    if (period != 0)
        QVERIFY(!engine.IsDateInRange(COleDateTime::Invalid()));
}

void TestEngineRules::manualRanges_data()
{
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<QStringList>("ends");
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("accepted");
    const QStringList jan = {QStringLiteral("2024-01-01")};
    const QStringList janEnd = {QStringLiteral("2024-01-31")};
    QTest::newRow("inside") << jan << janEnd << QStringLiteral("2024-01-15 12:00:00") << true;
    QTest::newRow("start instant") << jan << janEnd << QStringLiteral("2024-01-01 00:00:00") << true;
    // An end date covers its whole day: 23:59 on 31 January is in, midnight of 1 February is out.
    // This is also what lets a range with equal start and end accept 15:30 that day.
    QTest::newRow("during the end day") << jan << janEnd << QStringLiteral("2024-01-31 23:59:00") << true;
    QTest::newRow("next day") << jan << janEnd << QStringLiteral("2024-02-01 00:00:00") << false;
    QTest::newRow("before") << jan << janEnd << QStringLiteral("2023-12-31 23:59:59") << false;
    QTest::newRow("one-day range") << QStringList{QStringLiteral("2024-03-05")}
                                   << QStringList{QStringLiteral("2024-03-05")}
                                   << QStringLiteral("2024-03-05 15:30:00") << true;
    QTest::newRow("second range matches")
        << QStringList{QStringLiteral("2020-01-01"), QStringLiteral("2024-06-01")}
        << QStringList{QStringLiteral("2020-01-02"), QStringLiteral("2024-06-30")}
        << QStringLiteral("2024-06-10 08:00:00") << true;
    QTest::newRow("invalid start accepts nothing") << QStringList{QStringLiteral("nonsense")} << janEnd
                                                   << QStringLiteral("2024-01-15 12:00:00") << false;
    QTest::newRow("no ranges") << QStringList() << QStringList() << QStringLiteral("2024-01-15 12:00:00")
                               << false;
}

void TestEngineRules::manualRanges()
{
    QFETCH(QStringList, starts);
    QFETCH(QStringList, ends);
    QFETCH(QString, date);
    QFETCH(bool, accepted);
    COstrelOutlookFile engine;
    // The ends go before the starts; both are string lists, so a swap would still compile. With 0
    // as first argument the ranges decide, not the period: 10 June 2024 is accepted though it lies
    // after the fixed "now".
    engine.SetDateFilter(0, 3, ends, starts);
    QCOMPARE(engine.IsDateInRange(COleDateTime::Parse(date)), accepted);
    QVERIFY(!engine.IsDateInRange(COleDateTime::Invalid()));
}

// Part days are dropped, so 3.5 gives 3. A result of 0 is ambiguous: the date may be less than a
// day old, in the future or invalid.
void TestEngineRules::daysBeforeNow()
{
    COstrelOutlookFile engine;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    QCOMPARE(engine.DaysBeforeNow(now.AddDays(1)), 0);
    QCOMPARE(engine.DaysBeforeNow(COleDateTime::Invalid()), 0);
    QCOMPARE(engine.DaysBeforeNow(now.AddDays(-0.8)), 0);
    QCOMPARE(engine.DaysBeforeNow(now.AddDays(-3.5)), 3);
    QCOMPARE(engine.DaysBeforeNow(now.AddDays(-400)), 400);
}

void TestEngineRules::compareFiles()
{
    QTemporaryDir dir;
    const auto write = [&dir](const QString& name, const QByteArray& bytes)
    {
        // The file closes when the lambda returns, so its bytes are written out before any
        // comparison reads them.
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    QByteArray big(65536 * 2 + 100, 'x');
    write(QStringLiteral("a"), big);
    write(QStringLiteral("b"), big);
    big[65536 * 2 + 50] = 'y'; // in the tail after the whole blocks
    write(QStringLiteral("c"), big);
    // Starts afresh so that "d" differs from "a" in byte 10 alone, without the changed tail byte
    // of "c".
    big = QByteArray(65536 * 2 + 100, 'x');
    big[10] = 'z';
    write(QStringLiteral("d"), big);
    write(QStringLiteral("e"), QByteArray());
    write(QStringLiteral("f"), QByteArray());
    write(QStringLiteral("g"), QByteArray("short"));

    QVERIFY(COstrelOutlookFile::CompareFiles(dir.filePath(QStringLiteral("a")),
                                             dir.filePath(QStringLiteral("b"))));
    QVERIFY(!COstrelOutlookFile::CompareFiles(dir.filePath(QStringLiteral("a")),
                                              dir.filePath(QStringLiteral("c"))));
    QVERIFY(!COstrelOutlookFile::CompareFiles(dir.filePath(QStringLiteral("a")),
                                              dir.filePath(QStringLiteral("d"))));
    // Two empty files count as equal.
    QVERIFY(COstrelOutlookFile::CompareFiles(dir.filePath(QStringLiteral("e")),
                                             dir.filePath(QStringLiteral("f"))));
    QVERIFY(!COstrelOutlookFile::CompareFiles(dir.filePath(QStringLiteral("a")),
                                              dir.filePath(QStringLiteral("g"))));
    // "none" is never written: a file that cannot be opened counts as different.
    QVERIFY(!COstrelOutlookFile::CompareFiles(dir.filePath(QStringLiteral("a")),
                                              dir.filePath(QStringLiteral("none"))));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestEngineRules)
#include "tst_enginerules.moc"
