/*
 * Checks the conversion between text and modified UTF-7 through data tables. One table runs each
 * pair both ways, so the encoder must produce exactly the bytes that the decoder takes; the other
 * feeds the decoder alone with input it must refuse.
 */
#include "mailstore/backend/CModifiedUtf7.h"

#include <QTest>

class tst_CModifiedUtf7 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("ascii") << QStringLiteral("Sent Items") << QByteArray("Sent Items");
        QTest::newRow("ampersand") << QStringLiteral("R&D") << QByteArray("R&-D");
        QTest::newRow("umlaut") << QStringLiteral("Entwürfe") << QByteArray("Entw&APw-rfe");
        QTest::newRow("rfc example") << QStringLiteral("~peter/mail/台北/日本語")
                                     << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
        // Beyond U+FFFF the character goes in as its UTF-16 surrogate pair, D83D DCEC, in one run
        // of six digits.
        QTest::newRow("astral") << QString::fromUtf8("Mail \xF0\x9F\x93\xAC") << QByteArray("Mail &2D3c7A-");
        QTest::newRow("tab is encoded") << QStringLiteral("a\tb") << QByteArray("a&AAk-b");
        QTest::newRow("empty") << QString(QLatin1String("")) << QByteArray("");
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(CModifiedUtf7::Encode(text), encoded);
        QCOMPARE(CModifiedUtf7::Decode(encoded), text);
    }

    void refusesMalformed_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("bare ampersand") << QByteArray("a&b");
        QTest::newRow("unterminated") << QByteArray("Entw&APw");
        QTest::newRow("bad digit") << QByteArray("&AP*-");
        QTest::newRow("slash is not a digit") << QByteArray("&U/BTFw-");
        QTest::newRow("eight-bit byte") << QByteArray("Entw\xc3\xbcrfe");
        // The digits A, P, x carry 18 bits: 16 give U+00FC, and the last two are 01 where "&APw-"
        // has 00.
        QTest::newRow("non-zero padding") << QByteArray("&APx-");
        QTest::newRow("lone surrogate") << QByteArray("&2D0-");
        // Decodes to U+0061, a plain "a", which must stand for itself.
        QTest::newRow("encoded ascii") << QByteArray("&AGE-");
    }
    void refusesMalformed()
    {
        QFETCH(QByteArray, encoded);
        // Refusal is a null string, so testing for empty would not be enough.
        QVERIFY(CModifiedUtf7::Decode(encoded).isNull());
    }
};

QTEST_APPLESS_MAIN(tst_CModifiedUtf7)
#include "tst_CModifiedUtf7.moc"
