/*
 * Checks how a header block is split into fields, by walking all of them and by looking up one
 * name. The walk hands name and value as views to a callback whose result decides whether it goes
 * on, and the table rows record what the callback saw as "name=value" strings.
 */
#include "mailstore/mime/CHeaderFields.h"

#include <QTest>

class TestHeaderFields : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void forEachField_data();
    void forEachField();
    void firstField();
};

void TestHeaderFields::forEachField_data()
{
    // Each field as "name=raw value".
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QList<QByteArray>>("fields");

    QTest::newRow("folded value kept as written")
        << QByteArray("A: 1\r\n 2\r\n\t3\r\nB:x\r\n") << QList<QByteArray>{"A= 1\r\n 2\r\n\t3", "B=x"};
    QTest::newRow("blank before the colon, junk line and its continuation skipped")
        << QByteArray("A : 1\nnot a field\n continued\nB: 2\n") << QList<QByteArray>{"A= 1", "B= 2"};
    QTest::newRow("continuation before any field ignored")
        << QByteArray(" x\nA: 1\n") << QList<QByteArray>{"A= 1"};
    QTest::newRow("block ends at the empty line")
        << QByteArray("A: 1\r\n\r\nB: 2\r\n") << QList<QByteArray>{"A= 1"};
    // The lengths are spelled out because a QByteArray made from a bare literal ends at the first
    // NUL: 5 bytes for the first line and 6 for the second make 11.
    QTest::newRow("no final line end, NUL kept")
        << QByteArray("A: 1\nB: a\0b", 11) << QList<QByteArray>{"A= 1", QByteArray("B= a\0b", 6)};

    // A field folded over many lines among many junk lines: each line is read once.
    QByteArray block("A:");
    QByteArray folded;
    for (int i = 0; i < 200000; ++i)
    {
        block += "\n x";
        folded += "\n x";
    }
    for (int i = 0; i < 200000; ++i)
        block += "\njunk";
    // A field after all the junk proves that the walk gets past it and doesn't add junk to the
    // folded value.
    block += "\nB: 1";
    QTest::newRow("200000 continuation and junk lines") << block << QList<QByteArray>{"A=" + folded, "B= 1"};
}

void TestHeaderFields::forEachField()
{
    QFETCH(QByteArray, block);
    QList<QByteArray> fields;
    CHeaderFields::ForEachField(block,
                                [&](QByteArrayView name, QByteArrayView value)
                                {
                                    fields.append(name.toByteArray() + '=' + value.toByteArray());
                                    return true;
                                });
    QTEST(fields, "fields");
}

void TestHeaderFields::firstField()
{
    const QByteArray block("X: 1\nSubject:\nsubject: second\nDate: now\n");
    bool found = false;
    // An empty view and a null view compare equal, so only the flag tells a field without a value
    // from a missing field.
    QCOMPARE(CHeaderFields::FirstField(block, "SUBJECT", &found), QByteArrayView(""));
    QVERIFY(found);
    QCOMPARE(CHeaderFields::FirstField(block, "From", &found), QByteArrayView());
    QVERIFY(!found);
    // The walk stops at the first match.
    int calls = 0;
    CHeaderFields::ForEachField(block,
                                [&](QByteArrayView name, QByteArrayView)
                                {
                                    ++calls;
                                    return !CHeaderFields::NameIs(name, "subject");
                                });
    // "X" returns true and "Subject" returns false, so "subject: second" and "Date" are not
    // visited.
    QCOMPARE(calls, 2);
}

QTEST_GUILESS_MAIN(TestHeaderFields)
#include "tst_CHeaderFields.moc"
