/*
 * Holds CCompactText to QString's behaviour by giving both the same input and comparing the
 * results, with QString as the reference instead of hand-written answers. Each test slot runs once
 * per row of the _data slot named after it. The ordering rows gather places where UTF-8 byte order
 * and UTF-16 code unit order disagree, or where a 64-bit order prefix runs out. Lone surrogates
 * must come back unchanged, and broken UTF-8 must decode as QString::fromUtf8 decodes it.
 */
#include "base/CCompactText.h"

#include <QTest>

// Texts of a table kept as compact bytes must compare and give back exactly what their QStrings do,
// or the subject order and the candidates' matches would change.
class TestCompactText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ordersAsQString_data();
    void ordersAsQString();
    void readsUtf8AsQStringDoes_data();
    void readsUtf8AsQStringDoes();
    void doublesApostrophes_data();
    void doublesApostrophes();
};

namespace
{
// Builds a text from raw code units, as a lone surrogate cannot be written in a string literal.
// The length is passed, so a zero unit counts as text.
QString Units(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar*>(std::data(units)), qsizetype(units.size()));
}

int Sign(int value)
{
    return (value > 0) - (value < 0);
}
} // namespace

void TestCompactText::ordersAsQString_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("ascii") << QStringLiteral("invoice") << QStringLiteral("invoices");
    QTest::newRow("equal") << QStringLiteral("re: plans") << QStringLiteral("re: plans");
    QTest::newRow("empty and text") << QString() << QStringLiteral("a");
    QTest::newRow("latin-1 and ascii") << QStringLiteral("caf\u00e9") << QStringLiteral("cafz");
    QTest::newRow("two-byte and three-byte") << QStringLiteral("\u00ff") << QStringLiteral("\u20ac");
    // UTF-8 puts a character above U+FFFF after U+E000..U+FFFF; UTF-16 puts it before them.
    QTest::newRow("astral and private use") << QStringLiteral("x\U0001F600") << QStringLiteral("x\uE000");
    // UTF-8 starts with F0 here against EF, but UTF-16 with D83D against FFFD, so QString puts the
    // astral text first.
    QTest::newRow("astral and U+FFFD") << QStringLiteral("\U0001F600a") << QStringLiteral("\uFFFDa");
    QTest::newRow("astral and U+D7FF") << QStringLiteral("\U00010000") << QStringLiteral("\uD7FF");
    QTest::newRow("two astral") << QStringLiteral("\U0001F600") << QStringLiteral("\U0001F601");
    QTest::newRow("astral and cjk") << QStringLiteral("\U00020000") << QStringLiteral("\u4e00");
    QTest::newRow("lone surrogate and text") << Units({u'a', 0xD800}) << QStringLiteral("a\uE000");
    QTest::newRow("two lone surrogates") << Units({0xDC00}) << Units({0xD800});
    QTest::newRow("lone surrogate and astral") << Units({0xD83D}) << QStringLiteral("\U0001F600");
    QTest::newRow("differ after eight bytes") << QStringLiteral("abcdefgh1") << QStringLiteral("abcdefgh0");
    // A prefix padded with zeros would be the same for both texts; only the length puts "a" first.
    QTest::newRow("a NUL and the end") << Units({u'a', 0}) << QStringLiteral("a");
    // U+E000 ends exactly at the eighth UTF-8 byte (5 + 3), while the astral character takes bytes
    // six to nine and would be cut by an eight-byte prefix.
    QTest::newRow("private use and astral at the eighth byte")
        << QStringLiteral("abcde\uE000") << QStringLiteral("abcde\U0001F600");
    QTest::newRow("U+FFFF and an ascii letter") << QStringLiteral("\uFFFF") << QStringLiteral("z");
}

void TestCompactText::ordersAsQString()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    const CCompactText ca(a);
    const CCompactText cb(b);
    // Both directions are compared, by sign only, since the size of a compare result means
    // nothing.
    QCOMPARE(Sign(ca.Compare(cb)), Sign(a.compare(b)));
    QCOMPARE(Sign(cb.Compare(ca)), Sign(b.compare(a)));
    QCOMPARE(ca == cb, a == b);
    // Where both have an order prefix and the prefixes differ, they order the texts alike.
    quint64 pa = 0;
    quint64 pb = 0;
    if (ca.OrderPrefix(&pa) && cb.OrderPrefix(&pb) && pa != pb)
        QCOMPARE(pa < pb ? -1 : 1, Sign(a.compare(b)));
    QCOMPARE(ca.ToString(), a);
    QCOMPARE(cb.ToString(), b);
}

void TestCompactText::readsUtf8AsQStringDoes_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("ascii") << QByteArray("ann@example.org");
    QTest::newRow("two-byte") << QByteArray("caf\xc3\xa9");
    QTest::newRow("four-byte") << QByteArray("\xf0\x9f\x98\x80");
    QTest::newRow("broken sequence") << QByteArray("a\xc3(b");
    // These bytes would be U+D800, which UTF-8 does not allow.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80");
    QTest::newRow("empty") << QByteArray();
}

void TestCompactText::readsUtf8AsQStringDoes()
{
    QFETCH(QByteArray, utf8);
    const QString expected = QString::fromUtf8(utf8);
    const CCompactText text = CCompactText::FromUtf8(utf8);
    QCOMPARE(text.ToString(), expected);
    // A text made from UTF-8 must also equal the one made from the decoded QString.
    QVERIFY(text == CCompactText(expected));
}

void TestCompactText::doublesApostrophes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QStringLiteral("plans");
    QTest::newRow("two") << QStringLiteral("it's bob's");
    // Five units are expected: two apostrophes, the surrogate, two apostrophes.
    QTest::newRow("lone surrogate") << Units({u'\'', 0xD800, u'\''});
    // A code unit whose low byte is an apostrophe's is no apostrophe.
    QTest::newRow("apostrophe byte inside a unit") << Units({0x0127, 0xDC00});
}

void TestCompactText::doublesApostrophes()
{
    QFETCH(QString, text);
    QString expected = text;
    expected.replace(QLatin1Char('\''), QStringLiteral("''"));
    QCOMPARE(CCompactText(text).WithApostrophesDoubled().ToString(), expected);
}

QTEST_GUILESS_MAIN(TestCompactText)
#include "tst_compacttext.moc"
