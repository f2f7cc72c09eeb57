/*
 * Checks the mail header decoder in two ways. Encoded words in a header value are compared with
 * fixed expected text, while charset decoding in pieces is compared with the decoder's own
 * one-shot result for the same bytes. The second check feeds each sample uncut, cut once at each
 * inner position and cut after each byte, so a character or escape sequence is split wherever it
 * can be.
 */
#include "mailstore/mime/CRfc2047Decoder.h"

#include <QTest>

class TestRfc2047Decoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot once per row of the slot with the same name plus "_data", so the two
    // names must change together.
    void decodeText_data();
    void decodeText();
    void decodeCharsetStream_data();
    void decodeCharsetStream();
};

void TestRfc2047Decoder::decodeText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("words glued to text")
        << QByteArray("abc=?utf-8?q?=C3=A9?=def") << QString::fromUtf8("abcédef");
    QTest::newRow("blank between words dropped, before text kept")
        << QByteArray("=?utf-8?q?a?= \t=?UTF-8?Q?b?= c =?utf-8?q?d?=") << "ab c d";
    // C3 alone is not valid UTF-8 and becomes Ã through the Windows-1252 fallback; it must not be
    // joined with the E9 of the next word.
    QTest::newRow("words of different charsets decoded apart")
        << QByteArray("=?utf-8?q?=C3?= =?iso-8859-1?q?=E9?=") << QString::fromUtf8("Ãé");
    QTest::newRow("charset through iconv, B without padding")
        << QByteArray("=?KOI8-R?B?0NLJ18XU?= =?utf-8?b?w6k?=") << QString::fromUtf8("приветé");
    QTest::newRow("language suffix on the charset")
        << QByteArray("=?iso-8859-2*cs?q?=B9?=") << QString::fromUtf8("š");
    // 80 is € in Windows-1252 but a control character in Latin-1. 9D has no character in
    // Windows-1252 and is expected as U+009D.
    QTest::newRow("Latin-1 label read as Windows-1252")
        << QByteArray("=?iso-8859-1?q?=80_=E9=9D?=") << QString::fromUtf8("€ é\u009D");
    QTest::newRow("invalid UTF-8 read as Windows-1252")
        << QByteArray("=?utf-8?q?=E9t=E9?=") << QString::fromUtf8("été");
    // 82 opens a two-byte Shift_JIS character; with no second byte it is read as Windows-1252,
    // where 82 is the low quote U+201A.
    QTest::newRow("cut multi-byte character falls back")
        << QByteArray("=?shift_jis?q?=82?=") << QString::fromUtf8("‚");
    QTest::newRow("bad Q escapes kept") << QByteArray("=?utf-8?q?a_b=ZZ=4?=") << "a b=ZZ=4";
    // The explicit length of 10 is needed because the value contains a NUL, where a plain C string
    // would end.
    QTest::newRow("CR, LF and NUL removed, raw 8-bit read")
        << QByteArray("a\r\n b\0c \xC3\xA9", 10) << QString::fromUtf8("a bc é");

    // Each character split over two words: all must be joined, in time linear in the length.
    QByteArray split;
    QString joined;
    for (int i = 0; i < 100000; ++i)
    {
        // Decoded apart, C3 and A9 would each be invalid UTF-8 and give Ã©, not é.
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

void TestRfc2047Decoder::decodeCharsetStream_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("charset");

    const QByteArray utf8 = QByteArray("caf\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x98\x80 fin");
    QTest::newRow("ASCII") << QByteArray("plain text\r\nline two") << QByteArray("us-ascii");
    QTest::newRow("UTF-8") << utf8 << QByteArray("utf-8");
    QTest::newRow("UTF-8 unlabelled") << utf8 << QByteArray();
    QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("\xEF\xBB\xBF") + utf8 << QByteArray("utf-8");
    QTest::newRow("invalid UTF-8 is Windows-1252")
        << QByteArray("na\xEFve \x80 and \xC3\xA9") << QByteArray("utf-8");
    // E2 announces three bytes and two arrive, so the error shows only once the input ends.
    QTest::newRow("UTF-8 cut at the end") << QByteArray("ends in \xE2\x82") << QByteArray("utf-8");
    QTest::newRow("surrogate in UTF-8") << QByteArray("x\xED\xA0\x80y") << QByteArray("utf-8");
    // The literal is split because the hex escape \xDF would otherwise take in the following e as
    // another digit.
    QTest::newRow("Latin-1") << QByteArray("Gr\xFC\xDF"
                                           "e \x93quoted\x94")
                             << QByteArray("iso-8859-1");
    QTest::newRow("Latin-2") << QByteArray("\xB1\xE6\xEA\xB3\xF1 \xF3\xB6\xBC\xBF")
                             << QByteArray("iso-8859-2");
    QTest::newRow("Shift_JIS") << QByteArray("\x93\xfa\x96\x7b\x8c\xea abc") << QByteArray("shift_jis");
    // ESC $ B switches to two-byte characters and ESC ( B back to ASCII, so the shift state must
    // survive a cut.
    QTest::newRow("ISO-2022-JP, a stateful charset")
        << QByteArray("a\x1b$B$3$s$K$A$O\x1b(B z") << QByteArray("iso-2022-jp");
    QTest::newRow("UTF-16 with a byte-order mark")
        << QByteArray("\xFF\xFEh\0i\0\xAC\x20", 8) << QByteArray("utf-16");
    QTest::newRow("invalid in its charset") << QByteArray("\x93\xfa\xff\xff abc") << QByteArray("shift_jis");
    QTest::newRow("cut in its charset") << QByteArray("abc \x93") << QByteArray("shift_jis");
    QTest::newRow("unknown charset") << QByteArray("caf\xC3\xA9") << QByteArray("x-no-such-charset");
    QTest::newRow("quoted charset with language") << utf8 << QByteArray("\"UTF-8*en\"");
    QTest::newRow("nothing") << QByteArray() << QByteArray("iso-8859-2");
}

// Whatever pieces the bytes come in, the text in pieces is DecodeCharset's text of the whole.
void TestRfc2047Decoder::decodeCharsetStream()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, charset);
    const QString whole = CRfc2047Decoder::DecodeCharset(bytes, charset);
    // Starts with one empty list of cuts, the case where all bytes come as a single piece.
    QList<QList<qsizetype>> splits{{}};
    for (qsizetype at = 1; at < bytes.size(); ++at)
        splits.append(QList<qsizetype>{at});
    QList<qsizetype> everyByte;
    for (qsizetype at = 1; at < bytes.size(); ++at)
        everyByte.append(at);
    splits.append(everyByte);
    for (const QList<qsizetype>& cuts : std::as_const(splits))
    {
        int replays = 0;
        // The decoder may ask for the input again, so each call starts over at the first byte and
        // sends the same pieces.
        const auto replay = [&](const std::function<void(QByteArrayView)>& piece)
        {
            ++replays;
            qsizetype from = 0;
            for (const qsizetype cut : cuts)
            {
                piece(QByteArrayView(bytes).sliced(from, cut - from));
                from = cut;
            }
            // The rest after the last cut; for empty input this is one empty piece.
            piece(QByteArrayView(bytes).sliced(from));
        };
        QString text;
        // Pieces are appended and can't be taken back, so text handed out before a change of
        // charset would make the comparison fail.
        CRfc2047Decoder::DecodeCharsetStream(replay, charset, [&](QStringView piece) { text += piece; });
        QCOMPARE(text, whole);
        // Bounds the passes over the input, whatever the number of pieces.
        QVERIFY(replays <= 3);
    }
}

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration.
QTEST_GUILESS_MAIN(TestRfc2047Decoder)
#include "tst_CRfc2047Decoder.moc"
