#include "mailstore/mime/CRfc2047Decoder.h"

#include <QTest>

class TestRfc2047Decoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeText_data();
    void decodeText();
};

void TestRfc2047Decoder::decodeText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("words glued to text")
        << QByteArray("abc=?utf-8?q?=C3=A9?=def") << QString::fromUtf8("abcédef");
    QTest::newRow("blank between words dropped, before text kept")
        << QByteArray("=?utf-8?q?a?= \t=?UTF-8?Q?b?= c =?utf-8?q?d?=") << "ab c d";
    QTest::newRow("words of different charsets decoded apart")
        << QByteArray("=?utf-8?q?=C3?= =?iso-8859-1?q?=E9?=") << QString::fromUtf8("Ãé");
    QTest::newRow("charset through iconv, B without padding")
        << QByteArray("=?KOI8-R?B?0NLJ18XU?= =?utf-8?b?w6k?=") << QString::fromUtf8("приветé");
    QTest::newRow("language suffix on the charset")
        << QByteArray("=?iso-8859-2*cs?q?=B9?=") << QString::fromUtf8("š");
    QTest::newRow("Latin-1 label read as Windows-1252")
        << QByteArray("=?iso-8859-1?q?=80_=E9=9D?=") << QString::fromUtf8("€ é\u009D");
    QTest::newRow("invalid UTF-8 read as Windows-1252")
        << QByteArray("=?utf-8?q?=E9t=E9?=") << QString::fromUtf8("été");
    QTest::newRow("cut multi-byte character falls back")
        << QByteArray("=?shift_jis?q?=82?=") << QString::fromUtf8("‚");
    QTest::newRow("bad Q escapes kept") << QByteArray("=?utf-8?q?a_b=ZZ=4?=") << "a b=ZZ=4";
    QTest::newRow("CR, LF and NUL removed, raw 8-bit read")
        << QByteArray("a\r\n b\0c \xC3\xA9", 10) << QString::fromUtf8("a bc é");

    // Each character split over two words: all must be joined, in time linear in the length.
    QByteArray split;
    QString joined;
    for (int i = 0; i < 100000; ++i)
    {
        split += "=?utf-8?q?=C3?= =?utf-8?q?=A9?= ";
        joined += QChar(0xE9);
    }
    QTest::newRow("100000 split characters") << split << joined;
}

void TestRfc2047Decoder::decodeText()
{
    QFETCH(QByteArray, value);
    QTEST(CRfc2047Decoder::DecodeText(value), "text");
}

QTEST_GUILESS_MAIN(TestRfc2047Decoder)
#include "tst_CRfc2047Decoder.moc"
