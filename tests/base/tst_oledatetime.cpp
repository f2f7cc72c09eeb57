// The date type of the mail-store calls: conversions, the days before 1899, ordering and parsing.

#include "base/COleDateTime.h"

#include <QtTest>

// Pins down the stored form, a double that counts days from 1899-12-30, by converting local and
// UTC times to it and back. A result is checked against a known number or against the same instant
// written another way.
class TestOleDateTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownValues_data();
    void knownValues();
    void sameInstantFromAnyZone();
    void orderingAndValidity();
    void parse_data();
    void parse();
};

void TestOleDateTime::knownValues_data()
{
    QTest::addColumn<QDateTime>("local");
    QTest::addColumn<double>("date");
    QTest::newRow("origin") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << 0.0;
    QTest::newRow("origin noon") << QDateTime(QDate(1899, 12, 30), QTime(12, 0)) << 0.5;
    // Before the origin the whole part counts days back but the fraction still runs forward from
    // midnight: day -1 and 0.25 for 6:00 give -1.25, not -0.75.
    QTest::newRow("day before, 6 am") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << -1.25;
    // 45292 days to 2024-01-01, 63 more to 4 March, and 0.75 for 18:00.
    QTest::newRow("2024-03-04 18:00") << QDateTime(QDate(2024, 3, 4), QTime(18, 0)) << 45355.75;
}

void TestOleDateTime::knownValues()
{
    QFETCH(QDateTime, local);
    QFETCH(double, date);
    const COleDateTime value = COleDateTime::FromDateTime(local);
    QVERIFY(value.IsValid());
    QCOMPARE(value.GetDate(), date);
    QCOMPARE(value.ToDateTime(), local);
    QCOMPARE(value.FormatDate(), local.date().toString(QStringLiteral("yyyy-MM-dd")));
}

void TestOleDateTime::sameInstantFromAnyZone()
{
    const QDateTime utc(QDate(2024, 7, 1), QTime(9, 30, 15, 250), Qt::UTC);
    // The same instant, written as 04:30:15.250 at five hours behind UTC.
    const QDateTime offset = utc.toOffsetFromUtc(-5 * 3600);
    const COleDateTime a = COleDateTime::FromDateTime(utc);
    QCOMPARE(COleDateTime::FromDateTime(offset), a);
    QCOMPARE(COleDateTime::FromDateTime(utc.toLocalTime()), a);
    QCOMPARE(a.ToDateTime(), utc.toLocalTime());
    // An instant before 1970 has a negative millisecond count, so its half second tests rounding
    // on that side too.
    const QDateTime beforeEpoch(QDate(1960, 1, 1), QTime(0, 0, 0, 500), Qt::UTC);
    QCOMPARE(COleDateTime::FromDateTime(beforeEpoch), COleDateTime::FromDateTime(beforeEpoch.toLocalTime()));
}

void TestOleDateTime::orderingAndValidity()
{
    // Stored as -1.75 and 0.25: the doubles differ by 2 but the instants by half a day, so
    // DaysSince cannot simply subtract them.
    const COleDateTime before = COleDateTime::FromDate(QDate(1899, 12, 29)).AddDays(0.75);
    const COleDateTime after = COleDateTime::FromDate(QDate(1899, 12, 30)).AddDays(0.25);
    QVERIFY(before < after);
    QCOMPARE(after.DaysSince(before), 0.5);
    // Invalid equals itself but is neither before nor after another date, so even <= between two
    // invalid dates is false.
    QVERIFY(!(COleDateTime::Invalid() < after) && !(after < COleDateTime::Invalid()));
    QVERIFY(!(COleDateTime::Invalid() <= COleDateTime::Invalid()));
    QVERIFY(COleDateTime::Invalid() == COleDateTime::Invalid());
    QVERIFY(COleDateTime::Invalid() != after);
    QVERIFY(!COleDateTime::Invalid().AddDays(1).IsValid());
    QCOMPARE(COleDateTime::Invalid().FormatDate(), QString());
}

void TestOleDateTime::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: the text is not a date
    QTest::newRow("date") << QStringLiteral("2024-03-04") << QDateTime(QDate(2024, 3, 4), QTime(0, 0));
    QTest::newRow("short date") << QStringLiteral("2024-3-4") << QDateTime(QDate(2024, 3, 4), QTime(0, 0));
    QTest::newRow("date and time") << QStringLiteral(" 2024-03-04 10:20:30 ")
                                   << QDateTime(QDate(2024, 3, 4), QTime(10, 20, 30));
    QTest::newRow("no such day") << QStringLiteral("2024-02-30") << QDateTime();
    QTest::newRow("words") << QStringLiteral("yesterday") << QDateTime();
    QTest::newRow("empty") << QString() << QDateTime();
}

void TestOleDateTime::parse()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const COleDateTime value = COleDateTime::Parse(text);
    QCOMPARE(value.IsValid(), expected.isValid());
    // An invalid value has no time to compare.
    if (expected.isValid())
        QCOMPARE(value.ToDateTime(), expected);
}

QTEST_GUILESS_MAIN(TestOleDateTime)
#include "tst_oledatetime.moc"
