// The hash of messages and journal records: the standard's own test vectors, whole and fed in pieces.

#include "base/Sha256.h"

#include <QtTest>

class TestSha256 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownDigests_data();
    void knownDigests();
};

void TestSha256::knownDigests_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("empty") << QByteArray()
                           << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray("abc")
                         << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << QByteArray(
                                       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                 << QByteArray(
                                        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TestSha256::knownDigests()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, hex);
    QCOMPARE(CSha256::HexOf(input), hex);
    // Pieces of every size up to a few blocks give the same digest, and the object starts anew.
    CSha256 hash;
    hash.Add("left over");
    hash.Result();
    for (qsizetype at = 0, step = 1; at < input.size(); at += step, step = step % 200 + 1)
        hash.Add(QByteArrayView(input).sliced(at, qMin(step, input.size() - at)));
    QCOMPARE(hash.Result().toHex(), hex);
}

QTEST_APPLESS_MAIN(TestSha256)
#include "tst_sha256.moc"
