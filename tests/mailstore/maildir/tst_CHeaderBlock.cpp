/*
 * Pins down how CHeaderBlock finds the end of a message's header block and rewrites single fields
 * in it without touching any other byte. FindEnd gives the offset where the empty line starts,
 * HeadLength the offset just past it, and both give -1 when there is none. SetFields is compared
 * with whole expected messages, then run again on the head alone, cut off at HeadLength. The last
 * test feeds it names and values that would break the header's structure and expects a
 * CStoreError.
 */
#include "mailstore/backend/CHeaderBlock.h"

#include <QTest>

using Headers = QList<ST_BACKEND_HEADER>;
// Lets the list serve as a column type of the test data, which setFields_data and QFETCH rely on.
Q_DECLARE_METATYPE(Headers)

class tst_CHeaderBlock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findEnd_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("end");
        // The two header lines take 5 bytes each, so the empty line starts at offset 10; with CRLF
        // they take 6 each, which gives 12.
        QTest::newRow("lf") << QByteArray("A: 1\nB: 2\n\nbody\n") << 10;
        QTest::newRow("crlf") << QByteArray("A: 1\r\nB: 2\r\n\r\nbody\r\n") << 12;
        QTest::newRow("no body") << QByteArray("A: 1\n") << -1;
        QTest::newRow("no headers") << QByteArray("\nbody") << 0;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("cr at the very end is no empty line") << QByteArray("A: 1\n\r") << -1;
        // The line with a single space is passed over: 5 + 2 + 5 bytes come before the empty line
        // at 12.
        QTest::newRow("whitespace line is not empty") << QByteArray("A: 1\n \nB: 2\n\nx") << 12;
    }
    void findEnd()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, end);
        QCOMPARE(CHeaderBlock::FindEnd(message), qsizetype(end));
    }

    // The head ends after the empty line; fed a byte at a time with the resume point, the search
    // finds the same end, never earlier (a CR may be the first half of the empty line).
    void headLength_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("length");
        QTest::newRow("lf") << QByteArray("A: 1\nB: 2\n\nbody\n") << 11;
        QTest::newRow("crlf") << QByteArray("A: 1\r\nB: 2\r\n\r\nbody\r\n") << 14;
        QTest::newRow("no headers") << QByteArray("\r\nbody") << 2;
        QTest::newRow("no empty line") << QByteArray("A: 1\nB: 2\n") << -1;
        // The second line is a CR followed by its own CRLF, so it has content. The empty line is
        // the LF at offset 8, which makes the head 9 bytes long.
        QTest::newRow("cr line is no empty line") << QByteArray("A: 1\n\r\r\n\nx") << 9;
        QTest::newRow("whitespace line is not empty") << QByteArray("A: 1\n \nB: 2\n\nx") << 13;
    }
    void headLength()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, length);
        QCOMPARE(CHeaderBlock::HeadLength(message), qsizetype(length));
        // Ties the two functions together: the head is the block's end plus the empty line's own
        // break, two bytes for CRLF and one for LF.
        if (length >= 0)
            QCOMPARE(CHeaderBlock::FindEnd(message) +
                         (message[CHeaderBlock::FindEnd(message)] == '\r' ? 2 : 1),
                     qsizetype(length));
        // The same resume point is handed to every call while the prefix grows from 0 bytes. In
        // the crlf row the 13-byte prefix ends in a CR and must still give -1; only 14 bytes give
        // 14. Stopping at the first hit makes an end reported too early fail the comparison.
        qsizetype resume = 0;
        qsizetype found = -1;
        for (qsizetype size = 0; size <= message.size() && found < 0; ++size)
            found = CHeaderBlock::HeadLength(message.left(size), &resume);
        QCOMPARE(found, qsizetype(length));
    }

    // Every case states the whole expected result: any byte changed outside the field shows.
    void setFields_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("expected");

        // Holds an empty line, bytes that are not text and a line that looks like a header; all of
        // it lies past the first empty line and must come out as it went in.
        const QByteArray body = QByteArray("line one \r\n\r\n\tbinary\x01\xff\r\nSubject: not a header\r\n");
        // The field is replaced where it stands, not moved to the end of the block, and the folded
        // Received field keeps its line break and tab.
        QTest::newRow("crlf replace keeps folding of others")
            << QByteArray(
                   "Received: from a\r\n\tby b; Mon, 1 Jan 2024 10:00:00 +0000\r\nX-Message-Flag: old\r\n"
                   "Subject: Hi\r\n\r\n") +
                   body
            << Headers{{"X-Message-Flag", "This message is duplicate"}}
            << QByteArray("Received: from a\r\n\tby b; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                          "X-Message-Flag: This message is duplicate\r\nSubject: Hi\r\n\r\n") +
                   body;
        QTest::newRow("lf add at end of block")
            << QByteArray("From: a@b\nSubject: x\n\nbody\n\nSubject: in body\n")
            << Headers{{"X-Message-Flag", "dup"}}
            << QByteArray("From: a@b\nSubject: x\nX-Message-Flag: dup\n\nbody\n\nSubject: in body\n");
        QTest::newRow("crlf add uses crlf")
            << QByteArray("From: a@b\r\n\r\nbody")
            << Headers{{"Expiry-Date", "Mon, 1 Jan 2024 10:00:00 +0000"}}
            << QByteArray("From: a@b\r\nExpiry-Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody");
        // Lines that start with a space or tab belong to the field above, so they go with the old
        // value. The name is written as the caller spells it, not as the message had it.
        QTest::newRow("folded field replaced whole, case-insensitive name")
            << QByteArray("x-message-flag: very\n long\n\tfolded\nTo: c\n\nb")
            << Headers{{"X-Message-Flag", "short"}} << QByteArray("X-Message-Flag: short\nTo: c\n\nb");
        // The first occurrence takes the new value in its place; the later one goes together with
        // its continuation line.
        QTest::newRow("later duplicates removed")
            << QByteArray("A: 1\nX-Message-Flag: a\nB: 2\nX-Message-Flag: b\n c\nC: 3\n\nb")
            << Headers{{"X-Message-Flag", "n"}} << QByteArray("A: 1\nX-Message-Flag: n\nB: 2\nC: 3\n\nb");
        QTest::newRow("null value removes")
            << QByteArray("A: 1\r\nExpiry-Date: x\r\nB: 2\r\n\r\nb") << Headers{{"Expiry-Date", QByteArray()}}
            << QByteArray("A: 1\r\nB: 2\r\n\r\nb");
        // The replaced line ends in LF among CRLF lines and keeps that LF.
        QTest::newRow("mixed endings keep their own")
            << QByteArray("A: 1\r\nX-Message-Flag: a\nB: 2\r\n\r\nb") << Headers{{"X-Message-Flag", "n"}}
            << QByteArray("A: 1\r\nX-Message-Flag: n\nB: 2\r\n\r\nb");
        // The missing line break is put before the new field, and the result again ends without
        // one.
        QTest::newRow("headers only, no final newline")
            << QByteArray("A: 1") << Headers{{"X-Message-Flag", "n"}}
            << QByteArray("A: 1\nX-Message-Flag: n");
        // A lone CR as the last line: a line break after it would make it the end of the block.
        QTest::newRow("lone cr last stays last") << QByteArray("A: 1\n\r") << Headers{{"X-Message-Flag", "n"}}
                                                 << QByteArray("A: 1\nX-Message-Flag: n\n\r");
        QTest::newRow("lone cr only")
            << QByteArray("\r") << Headers{{"X-Message-Flag", "n"}} << QByteArray("X-Message-Flag: n\n\r");
        // With no header line to go by, the added field takes the CRLF of the empty line.
        QTest::newRow("no headers at all") << QByteArray("\r\nbody") << Headers{{"X-Message-Flag", "n"}}
                                           << QByteArray("X-Message-Flag: n\r\n\r\nbody");
        // With no line break to follow, LF is used, and no empty line is added after the field.
        QTest::newRow("empty file") << QByteArray() << Headers{{"X-Message-Flag", "n"}}
                                    << QByteArray("X-Message-Flag: n\n");
        // New fields are added in the order of the list.
        QTest::newRow("two fields") << QByteArray("A: 1\n\nb")
                                    << Headers{{"X-Message-Flag", "n"}, {"Expiry-Date", "d"}}
                                    << QByteArray("A: 1\nX-Message-Flag: n\nExpiry-Date: d\n\nb");
    }
    void setFields()
    {
        QFETCH(QByteArray, message);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, expected);
        QCOMPARE(CHeaderBlock::SetFields(message, headers), expected);
        // A large message is rewritten from its head alone: the rest must come out unchanged.
        const qsizetype head = CHeaderBlock::HeadLength(message);
        // Without an empty line there is nowhere to cut, so those rows skip this step. In the two
        // fields row the head is the first 6 bytes, and the body "b" is put back after the
        // rewrite.
        if (head >= 0)
            QCOMPARE(CHeaderBlock::SetFields(message.left(head), headers) + message.mid(head), expected);
    }

    void refusesInjection_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        // Written as it is, this value would start a header line of its own, Bcc.
        QTest::newRow("lf in value") << QByteArray("X-Message-Flag") << QByteArray("a\nBcc: x@y");
        QTest::newRow("cr in value") << QByteArray("X-Message-Flag") << QByteArray("a\rb");
        // The length is given because the array would otherwise end at the NUL and hold just "a".
        QTest::newRow("nul in value") << QByteArray("X-Message-Flag") << QByteArray("a\0b", 3);
        // The first colon ends a field name, so this would read back as a field named Bcc.
        QTest::newRow("colon in name") << QByteArray("Bcc: x") << QByteArray("a");
        QTest::newRow("space in name") << QByteArray("X Flag") << QByteArray("a");
        QTest::newRow("empty name") << QByteArray() << QByteArray("a");
    }
    void refusesInjection()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        // The message itself is well formed, so the exception can come only from the name or the
        // value. A call that returns normally fails the test.
        QVERIFY_THROWS_EXCEPTION(CStoreError, CHeaderBlock::SetFields("A: 1\n\nb", Headers{{name, value}}));
    }
};

QTEST_APPLESS_MAIN(tst_CHeaderBlock)
#include "tst_CHeaderBlock.moc"
