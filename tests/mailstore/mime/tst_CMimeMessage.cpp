/*
 * Parses mail messages, from fixture files and from bytes built in the code, and compares what the
 * message object answers with expected values. The same fixtures are also read by two other
 * routes, the subject from the header block alone and the whole message in place from a file, and
 * both must agree with the full parse. Further tables cover damaged or huge input, message
 * classes, addresses, dates and the static helpers for header length, subjects and HTML. The
 * fixture directory comes from an environment variable and is checked before any other test runs.
 */
#include "mailstore/mime/CMimeMessage.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>

namespace
{
// With the variable unset the path starts at the root of the file system, which initTestCase then
// reports as a missing directory.
QString FixtureDir()
{
    return qEnvironmentVariable("QUORVEL_SOURCE_DIR") + QStringLiteral("/tests/mailstore/fixtures/");
}

// A file that can't be opened gives the same empty array as an empty file, so a caller that needs
// the content has to check for that.
QByteArray ReadFixture(const QString& name)
{
    QFile file(FixtureDir() + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The strings passed here end in "Z", which makes QDateTime read them as UTC; without a zone
// Qt::ISODate would take them as local time and the expected values would depend on the machine.
COleDateTime Utc(const char* iso)
{
    if (!*iso)
        return COleDateTime::Invalid();
    return COleDateTime::FromDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate));
}

// Keeps NUL bytes inside a literal, which the usual constructor would take as the end. The array
// size N counts the closing NUL as well, hence N - 1: "a\0b" has N = 4 and gives 3 bytes.
template <size_t N> QByteArray Bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

// A failed parse only prints a warning and the message is returned all the same, so it is the
// caller's comparisons that make the test fail. A test of the parse result itself has to call
// Parse directly.
CMimeMessage Parsed(const QByteArray& raw)
{
    CMimeMessage message;
    if (!message.Parse(raw))
        qWarning("Parse failed");
    return message;
}
} // namespace

Q_DECLARE_METATYPE(COleDateTime)

char* toString(const COleDateTime& date)
{
    // QCOMPARE calls this overload to print both dates when they differ. It frees the text with
    // delete[], so the text must come from qstrdup and can't be a pointer into the QString.
    const QString text = date.IsValid() ? date.ToDateTime().toString(Qt::ISODate) : QStringLiteral("invalid");
    return qstrdup(qPrintable(text));
}

class TestMimeMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fixtureFields_data();
    void fixtureFields();
    void subjectFastPathMatchesFullParse();
    void attachmentContent();
    void inPlaceReadingAgrees_data();
    void inPlaceReadingAgrees();
    void hostileInput_data();
    void hostileInput();
    void emptyInputIsRefused();
    void messageClass_data();
    void messageClass();
    void addresses_data();
    void addresses();
    void dates_data();
    void dates();
    void headerBlockLength_data();
    void headerBlockLength();
    void normalizeSubject_data();
    void normalizeSubject();
    void htmlToText_data();
    void htmlToText();
};

// QTest runs this before the other slots and skips them all if it fails, so a wrong source
// directory shows as one failure with its path and not as many about empty fixtures.
void TestMimeMessage::initTestCase()
{
    QVERIFY2(QDir(FixtureDir()).exists(), qPrintable(FixtureDir()));
}

void TestMimeMessage::fixtureFields_data()
{
    // Each row must stream its values in the order and with the types of these columns. QTest
    // stores a plain literal as a QString, which is why literals do for the text columns here,
    // while tables with QByteArray columns have to wrap theirs.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<QString>("senderEmail");
    QTest::addColumn<QString>("senderName");
    QTest::addColumn<QString>("displayTo");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("messageClass");
    QTest::addColumn<COleDateTime>("received");
    QTest::addColumn<COleDateTime>("sent");
    QTest::addColumn<QStringList>("attachments");

    const QString note = QStringLiteral("IPM.Note");
    // The two times differ here, so mixing up received and sent would show. The display list takes
    // the name of a recipient who has one and the address of the other. The body is expected with
    // bare LF although the file uses CR LF.
    QTest::newRow("plain ASCII, CRLF") << "plain-ascii.eml"
                                       << "Quarterly report"
                                       << "Quarterly report"
                                       << "alice@example.com"
                                       << "Alice Example"
                                       << "Bob Example; carol@example.org"
                                       << "Hello Bob,\n\nthe quarterly report is ready.\n\nAlice\n"
                                       << "<plain-ascii.1@example.com>" << note << Utc("2024-03-01T10:00:05Z")
                                       << Utc("2024-03-01T09:59:00Z") << QStringList();
    // When the bytes of one character are spread over two encoded words, the words must be joined
    // before the charset is applied; decoded one by one they would give two broken halves.
    QTest::newRow("RFC 2047 UTF-8, Q and B, split character")
        << "rfc2047-utf8.eml" << QString::fromUtf8("Re: Grüße aus München € 100")
        << QString::fromUtf8("Grüße aus München € 100") << "joerg@example.de"
        << QString::fromUtf8("Jörg Müller") << QString::fromUtf8("Renée Façade; Zoë")
        << QString::fromUtf8("Grüße!\n") << "<rfc2047-utf8@example.de>" << note << Utc("2024-03-02T11:30:00Z")
        << Utc("2024-03-02T11:30:00Z") << QStringList();
    // The soft line break of quoted-printable vanishes, so the long sentence must come out as one
    // line.
    QTest::newRow("RFC 2047 ISO-8859-1, quoted-printable body")
        << "rfc2047-latin1.eml" << QString::fromUtf8("Fwd: Café crème") << QString::fromUtf8("Café crème")
        << "francois@example.fr" << QString::fromUtf8("François Lévesque") << QString::fromUtf8("Ångström")
        << QString::fromUtf8("Café crème € 5, une ligne très longue qui est coupée par un saut doux.\n")
        << "<rfc2047-latin1@example.fr>" << note << Utc("2024-03-03T13:15:00Z") << Utc("2024-03-03T13:15:00Z")
        << QStringList();
    QTest::newRow("base64 body") << "base64-body.eml"
                                 << "Base64 body"
                                 << "Base64 body"
                                 << "dora@example.de"
                                 << "Dora"
                                 << "Emil"
                                 << QString::fromUtf8(
                                        "Grüße aus dem Büro.\nZweite Zeile – mit Gedankenstrich.\n")
                                 << "<base64-body@example.de>" << note << Utc("2024-03-04T13:00:00Z")
                                 << Utc("2024-03-04T13:00:00Z") << QStringList();
    // Both the list tag and the reply prefix behind it go from the normalized subject, while
    // Subject() keeps them. The comma in the sender's name must not split it in two.
    QTest::newRow("multipart/alternative")
        << "alternative.eml"
        << "[team] AW: Lunch plans"
        << "Lunch plans"
        << "fran@example.com"
        << "Smith, Fran"
        << "team@example.com" << QString::fromUtf8("Let's meet at noon – the usual place.")
        << "<alternative@example.com>" << note << Utc("2024-03-05T11:00:00Z") << Utc("2024-03-05T11:00:00Z")
        << QStringList();
    // Non-breaking spaces survive as U+00A0 and are not folded like ordinary blanks, and an
    // unknown entity stays as written. The sender has no name, so the name is empty and is not
    // filled with the address.
    QTest::newRow("HTML only")
        << "html-only.eml"
        << "Newsletter"
        << "Newsletter"
        << "news@example.com"
        << ""
        << "reader@example.org"
        << QString::fromUtf8(
               "Hello\u00A0World & friends\nLine\u00A0one\nLine two\nPrice: 5€ <cheap> ☺ &unknown;")
        << "<html-only@example.com>" << note << Utc("2024-03-06T07:00:00Z") << Utc("2024-03-06T07:00:00Z")
        << QStringList();
    // In a multipart the line end before a boundary belongs to the boundary, so this body has none
    // at its end, unlike the single-part bodies above.
    QTest::newRow("multipart/mixed, two attachments")
        << "attachments.eml"
        << "Two files"
        << "Two files"
        << "gina@example.com"
        << "Gina"
        << "Hank"
        << "Both files attached."
        << "<attachments@example.com>" << note << Utc("2024-03-07T16:45:00Z") << Utc("2024-03-07T16:45:00Z")
        << QStringList{"report.pdf", QString::fromUtf8("Prüfbericht 2024.txt")};
    QTest::newRow("raw 8-bit headers and body")
        << "raw-8bit-header.eml" << QString::fromUtf8("Überweisung bestätigt")
        << QString::fromUtf8("Überweisung bestätigt") << "jose@example.es" << QString::fromUtf8("José García")
        << QString::fromUtf8("Müller") << QString::fromUtf8("Señor, la transferencia está hecha.\n")
        << "<raw-8bit@example.es>" << note << Utc("2024-03-08T08:00:00Z") << Utc("2024-03-08T08:00:00Z")
        << QStringList();
    QTest::newRow("unknown and wrong charsets")
        << "unknown-charset.eml" << QString::fromUtf8("café and naïve") << QString::fromUtf8("café and naïve")
        << "andre@example.fr" << QString::fromUtf8("André") << "Ivy" << QString::fromUtf8("naïve résumé\n")
        << "<unknown-charset@example.fr>" << note << Utc("2024-03-09T10:00:00Z")
        << Utc("2024-03-09T10:00:00Z") << QStringList();
    // Without a header block the whole file is body. A message without dates must give invalid
    // ones, not the current time.
    QTest::newRow("no headers at all")
        << "no-headers.eml"
        << ""
        << ""
        << ""
        << ""
        << ""
        << "Just some text without any header.\nSecond line.\n\nThird line after an empty one.\n"
        << "" << note << COleDateTime() << COleDateTime() << QStringList();
    // The parts read before the input runs out still count: the text is the body and the
    // attachment is listed although the closing boundary never comes.
    QTest::newRow("broken MIME, boundary never closed")
        << "broken-mime.eml"
        << "Broken MIME"
        << "Broken MIME"
        << "jack@example.com"
        << "Jack"
        << "Kim"
        << "The boundary of this message is never closed."
        << "<broken-mime@example.com>" << note << Utc("2024-03-10T10:00:00Z") << Utc("2024-03-10T10:00:00Z")
        << QStringList{"data.bin"};
    QTest::newRow("no Date, no Received")
        << "no-date.eml"
        << "No date at all"
        << "No date at all"
        << "lena@example.com"
        << "Lena"
        << "Max"
        << "This message carries neither Date nor Received.\n"
        << "<no-date@example.com>" << note << COleDateTime() << COleDateTime() << QStringList();
    // Relays put their Received line on top, so the expected time is that of the last hop, 70
    // seconds after the Date header.
    QTest::newRow("several Received headers")
        << "received.eml"
        << "Several hops"
        << "Several hops"
        << "nina@example.net"
        << "Nina"
        << "Otto"
        << "Delivered through three relays.\n"
        << "<received@example.net>" << note << Utc("2024-03-11T18:00:10Z") << Utc("2024-03-11T17:59:00Z")
        << QStringList();
    // The empty list is a check too: for the reports, the invitation and the card, no part that
    // decides the class may turn up as an attachment.
    QTest::newRow("delivery report") << "delivery-report.eml"
                                     << "Undelivered Mail Returned to Sender"
                                     << "Undelivered Mail Returned to Sender"
                                     << "MAILER-DAEMON@mx.example.org"
                                     << "Mail Delivery System"
                                     << "alice@example.com"
                                     << "Your message could not be delivered to nobody@example.org."
                                     << "<delivery-report@mx.example.org>"
                                     << "REPORT.IPM.Note.NDR" << Utc("2024-03-12T09:00:00Z")
                                     << Utc("2024-03-12T09:00:00Z") << QStringList();
    QTest::newRow("read receipt") << "read-receipt.eml"
                                  << "Read: Quarterly report"
                                  << "Read: Quarterly report"
                                  << "bob@example.org"
                                  << "Bob Example"
                                  << "Alice Example"
                                  << "Your message was displayed."
                                  << "<read-receipt@example.org>"
                                  << "REPORT.IPM.Note.IPNRN" << Utc("2024-03-13T09:00:00Z")
                                  << Utc("2024-03-13T09:00:00Z") << QStringList();
    QTest::newRow("calendar invitation") << "calendar.eml"
                                         << "Invitation: Planning meeting"
                                         << "Invitation: Planning meeting"
                                         << "olga@example.com"
                                         << "Olga"
                                         << "Paul"
                                         << "You are invited to the planning meeting."
                                         << "<calendar@example.com>"
                                         << "IPM.Schedule.Meeting.Request" << Utc("2024-03-14T08:00:00Z")
                                         << Utc("2024-03-14T08:00:00Z") << QStringList();
    // The card is no readable text, so the body is empty, and the class alone tells what the
    // message holds.
    QTest::newRow("vCard") << "vcard.eml"
                           << "My contact card"
                           << "My contact card"
                           << "quinn@example.com"
                           << "Quinn"
                           << "Rosa"
                           << ""
                           << "<vcard@example.com>"
                           << "IPM.Contact" << Utc("2024-03-15T08:00:00Z") << Utc("2024-03-15T08:00:00Z")
                           << QStringList();
}

void TestMimeMessage::fixtureFields()
{
    QFETCH(QString, file);
    const QByteArray raw = ReadFixture(file);
    // ReadFixture gives an empty array for a missing file; stopping here names the file, where
    // Parse would only complain about empty input.
    QVERIFY2(!raw.isEmpty(), qPrintable(file));

    CMimeMessage message;
    QString error;
    QVERIFY2(message.Parse(raw, &error), qPrintable(error));
    QTEST(message.Subject(), "subject");
    QTEST(message.NormalizedSubject(), "normalized");
    QTEST(message.SenderEmail(), "senderEmail");
    QTEST(message.SenderName(), "senderName");
    QTEST(message.DisplayTo(), "displayTo");
    QTEST(message.Body(), "body");
    QTEST(message.MessageId(), "messageId");
    QTEST(message.MessageClass(), "messageClass");
    QTEST(message.ReceivedTime(), "received");
    QTEST(message.SentTime(), "sent");

    QFETCH(QStringList, attachments);
    QStringList names;
    for (const ST_MIME_ATTACHMENT& attachment : message.Attachments())
    {
        names.append(attachment.FileName);
        // The size must be that of the decoded content, not of the encoded text in the message.
        QCOMPARE(attachment.Size, qint64(attachment.Content.size()));
    }
    QCOMPARE(names, attachments);
    QCOMPARE(message.AttachmentCount(), attachments.size());

    // A second read of every property gives the same answers.
    QTEST(message.Body(), "body");
    QTEST(message.MessageClass(), "messageClass");
}

// ReadSubject sees nothing but the bytes that HeaderBlockLength measured, yet must give the
// subject of the full parse for every fixture. This also ties the two together: a length that is
// too short would cut the subject off.
void TestMimeMessage::subjectFastPathMatchesFullParse()
{
    const QStringList files = QDir(FixtureDir()).entryList({QStringLiteral("*.eml")}, QDir::Files);
    // Without this an empty directory would let the loop pass without checking anything.
    QVERIFY(!files.isEmpty());
    for (const QString& file : files)
    {
        const QByteArray raw = ReadFixture(file);
        const qsizetype length = CMimeMessage::HeaderBlockLength(raw);
        const CMimeMessage message = Parsed(raw);
        QCOMPARE(CMimeMessage::ReadSubject(raw.left(length)), message.Subject());
        // Both must agree on whether there is a header at all; the fixture without headers has
        // length 0 and an empty block.
        QCOMPARE(message.HeaderBlock().isEmpty(), length == 0);
    }
    const CMimeMessage plain = Parsed(ReadFixture(QStringLiteral("plain-ascii.eml")));
    // The block runs from the first header through the empty line that ends it, with the line ends
    // of the file kept.
    QVERIFY(plain.HeaderBlock().startsWith(QStringLiteral("Return-Path: <alice@example.com>\r\n")));
    QVERIFY(
        plain.HeaderBlock().endsWith(QStringLiteral("Content-Type: text/plain; charset=us-ascii\r\n\r\n")));
    // Raw 8-bit bytes in the header must arrive as decoded text in the block as well, not only in
    // the single fields.
    const CMimeMessage raw8 = Parsed(ReadFixture(QStringLiteral("raw-8bit-header.eml")));
    QVERIFY(raw8.HeaderBlock().contains(QString::fromUtf8("From: José García <jose@example.es>")));
}

void TestMimeMessage::attachmentContent()
{
    const CMimeMessage message = Parsed(ReadFixture(QStringLiteral("attachments.eml")));
    const QList<ST_MIME_ATTACHMENT>& attachments = message.Attachments();
    QCOMPARE(attachments.size(), 2);

    QByteArray pdf;
    // Control bytes from 0 to 15 show that the content passes through as binary: these 16 bytes
    // and the 13 of the text make the 29 expected below.
    for (char c = 0; c < 16; ++c)
        pdf.append(c);
    pdf.append("%PDF-1.4 fake");
    QCOMPARE(attachments[0].Content, pdf);
    QCOMPARE(attachments[0].Size, qint64(29));
    // The literal is split because the "f" of "fung" is a hex digit and would be read as part of
    // the escape \xBC. The content stays in its own bytes, so "ü" counts as two: 4 + 15 = 19.
    QCOMPARE(attachments[1].Content, QByteArray("Pr\xC3\xBC"
                                                "fung bestanden."));
    QCOMPARE(attachments[1].Size, qint64(19));

    // A message moved into another object keeps its parse.
    CMimeMessage moved = Parsed(ReadFixture(QStringLiteral("attachments.eml")));
    CMimeMessage target;
    // Assigning to an existing object takes another path than constructing from one. Only the
    // target is read afterwards.
    target = std::move(moved);
    QCOMPARE(target.AttachmentCount(), 2);
    QCOMPARE(target.Attachments().at(1).FileName, QString::fromUtf8("Prüfbericht 2024.txt"));
}

void TestMimeMessage::inPlaceReadingAgrees_data()
{
    QTest::addColumn<qint64>("partBytes");
    // 8 << 20 is 8 MiB, the same part limit that the test restores afterwards, and far more than a
    // small fixture needs; 0 leaves no part small enough to be decoded whole.
    QTest::newRow("parts decoded whole") << (qint64(8) << 20);
    QTest::newRow("every part decoded piece by piece") << qint64(0);
}

// Read from its file in place (and its parts, at the smallest limit, decoded piece by piece), a
// message gives what it gives read from bytes; ReadBody's pieces make Body().
void TestMimeMessage::inPlaceReadingAgrees()
{
    QFETCH(qint64, partBytes);
    const QStringList files = QDir(FixtureDir()).entryList({QStringLiteral("*.eml")}, QDir::Files);
    QVERIFY(!files.isEmpty());
    for (const QString& file : files)
    {
        const QByteArray raw = ReadFixture(file);
        // The reference is parsed and its attachments copied before the limits are lowered. The
        // limits are static, so they hold for all messages and not just for the one read in place.
        const CMimeMessage whole = Parsed(raw);
        const QList<ST_MIME_ATTACHMENT> attachments = whole.Attachments();

        // A first limit of 0 sends even the smallest fixture down the path for large files.
        CMimeMessage::SetLargeSizes(0, partBytes);
        // QCOMPARE and QVERIFY leave the function when they fail. The guard restores the limits
        // then too, and at the end of each round, so neither the next reference nor a later test
        // runs with the lowered ones.
        const auto restore =
            qScopeGuard([] { CMimeMessage::SetLargeSizes(qint64(4) << 20, qint64(8) << 20); });
        QTemporaryFile copy;
        QVERIFY(copy.open());
        QCOMPARE(copy.write(raw), raw.size());
        // ParseFile reads through a descriptor of its own and can't see bytes that are still in
        // the buffer of the QTemporaryFile.
        QVERIFY(copy.flush());
        CMimeMessage inPlace;
        // A separate open starts reading at offset 0, while the position of the temporary file is
        // at its end after the write. The file is declared before the message and so outlives it.
        QVERIFY2(inPlace.ParseFile(::open(QFile::encodeName(copy.fileName()).constData(), O_RDONLY)),
                 qPrintable(file));
        QCOMPARE(inPlace.Subject(), whole.Subject());
        QCOMPARE(inPlace.SenderEmail(), whole.SenderEmail());
        QCOMPARE(inPlace.DisplayTo(), whole.DisplayTo());
        QCOMPARE(inPlace.MessageId(), whole.MessageId());
        QCOMPARE(inPlace.HeaderBlock(), whole.HeaderBlock());
        QCOMPARE(inPlace.MessageClass(), whole.MessageClass());
        QCOMPARE(inPlace.ReceivedTime(), whole.ReceivedTime());
        QCOMPARE(inPlace.ContentLeaves(), whole.ContentLeaves());
        QString pieces;
        inPlace.ReadBody([&pieces](QStringView piece) { pieces += piece; });
        // A large HTML-only body is given as its markup: only other bodies are the same text.
        if (partBytes > 0 || !raw.contains("text/html") || raw.contains("text/plain"))
            QCOMPARE(pieces, whole.Body());
        // This holds in both rows, even for HTML given as markup: whichever form is chosen, both
        // ways of reading the body must choose the same.
        QCOMPARE(inPlace.Body(), pieces);
        // The list gives names and decoded sizes but no content, so large attachments need not be
        // held in memory; the bytes come from ReadAttachment, asked by the index in this list.
        const QList<ST_MIME_ATTACHMENT>& listed = inPlace.AttachmentList();
        QCOMPARE(listed.size(), attachments.size());
        for (qsizetype i = 0; i < listed.size(); ++i)
        {
            QCOMPARE(listed[i].FileName, attachments[i].FileName);
            QCOMPARE(listed[i].Size, attachments[i].Size);
            QVERIFY(listed[i].Content.isEmpty());
            QByteArray content;
            QVERIFY(inPlace.ReadAttachment(i, [&content](QByteArrayView piece) { content += piece; }));
            QCOMPARE(content, attachments[i].Content);
        }
        // The index one past the end must be refused. For a fixture without attachments that is
        // index 0.
        QVERIFY(!inPlace.ReadAttachment(listed.size(), [](QByteArrayView) {}));
    }
}

void TestMimeMessage::hostileInput_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("bodyStart");
    // A size of -1 means that the size is not checked, and an empty bodyStart fits any body, so
    // rows whose exact text doesn't matter still prove that the message can be read.
    QTest::addColumn<qsizetype>("bodySize");

    const QByteArray tenMb(10 * 1024 * 1024, 'x');
    // The header drops the NUL, so "a\0b" becomes "ab", while the body keeps it: "bo\0dy\n" is 6
    // characters long. The length passed to fromLatin1 keeps the expected text from ending at the
    // NUL.
    QTest::newRow("NUL bytes in header and body")
        << Bytes("Subject: a\0b\nFrom: x@y.example\n\nbo\0dy\n") << "ab" << QString::fromLatin1("bo\0dy\n", 6)
        << qsizetype(6);
    // A line without a colon is no header, so all 10485760 bytes are body.
    QTest::newRow("10 MB single line, no line end") << tenMb << ""
                                                    << "xxxxxxxx" << tenMb.size();
    // 1 MB: GMime grows its header buffer by reallocation, which takes minutes under ASan at 10 MB.
    const QByteArray oneMb(1024 * 1024, 'y');
    QTest::newRow("1 MB header line")
        << QByteArray("Subject: " + oneMb + "\n\nbody\n") << QString::fromLatin1(oneMb) << "body\n"
        << qsizetype(5);
    QTest::newRow("truncated mid-header") << QByteArray("From: a@b.example\nSubject: Hel") << "Hel"
                                          << "" << qsizetype(0);
    QTest::newRow("truncated mid-field name") << QByteArray("Subject: x\nFro") << "x"
                                              << "" << qsizetype(0);
    // Without the closing "?=" this is no encoded word, so the text stays as it was written.
    QTest::newRow("truncated encoded word") << QByteArray("Subject: =?utf-8?q?abc\n\n") << "=?utf-8?q?abc"
                                            << "" << qsizetype(0);
    // This word is closed but its content has no valid base64 digit; it decodes to nothing and is
    // not shown raw.
    QTest::newRow("encoded word with bad base64") << QByteArray("Subject: =?utf-8?b?####?=\n\nx") << ""
                                                  << "x" << qsizetype(1);
    // The first line end closes an empty header block; the other two are the body.
    QTest::newRow("only line ends") << QByteArray("\n\n\n") << ""
                                    << "\n\n"
                                    << qsizetype(2);
    QTest::newRow("multipart without boundary")
        << QByteArray("Subject: s\nContent-Type: multipart/mixed\n\nhello\n") << "s"
        << "hello" << qsizetype(-1);
    QTest::newRow("unknown transfer encoding")
        << QByteArray("Subject: s\nContent-Transfer-Encoding: x-rot13\n\nhello\n") << "s"
        << "hello" << qsizetype(-1);
    // Neither text is valid UTF-8: 0xFF never occurs in it, and 0xC3 needs a continuation byte,
    // which 0x28 is not. Each byte is then read as one character, so the body is "Ã", "(" and the
    // line end, 3 in all.
    QTest::newRow("invalid UTF-8 declared as UTF-8")
        << QByteArray("Subject: \xFF\xFE\nContent-Type: text/plain; charset=utf-8\n\n\xC3\x28\n")
        << QString::fromUtf8("ÿþ") << QString::fromUtf8("Ã(") << qsizetype(3);

    // Deeply nested multiparts, each opened and never closed.
    QByteArray nested("Subject: deep\nContent-Type: multipart/mixed; boundary=b0\n\n");
    // Round i opens a part of boundary b(i-1) and declares b(i). With b0 from the header, the 2999
    // rounds make 3000 levels, and the text part below sits in the innermost, b2999.
    for (int i = 1; i < 3000; ++i)
        nested += "--b" + QByteArray::number(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" +
                  QByteArray::number(i) + "\n\n";
    nested += "--b2999\nContent-Type: text/plain\n\ninnermost\n";
    QTest::newRow("3000 nested multiparts") << nested << "deep"
                                            << "" << qsizetype(-1);

    // Inputs that a quadratic reading would take hours over.
    QByteArray unclosedWords;
    QByteArray bareWords;
    QByteArray prefixes;
    QByteArray unclosedElements;
    // Each piece starts something that it doesn't finish, so a reader that looks ahead to the end
    // of the input from every start would take time quadratic in the length.
    for (int i = 0; i < 100000; ++i)
    {
        unclosedWords += "=?a?q?a";
        bareWords += "xy,";
        prefixes += "Re:";
        unclosedElements += "<script>a<!-x<title>";
    }
    QTest::newRow("many unclosed encoded words") << QByteArray("Subject: " + unclosedWords + "\n\nx")
                                                 << QString::fromLatin1(unclosedWords) << "x" << qsizetype(1);
    QTest::newRow("many bare words in To") << QByteArray("Subject: s\nTo: " + bareWords + "\n\nx") << "s"
                                           << "x" << qsizetype(1);
    // Only the normalized subject loses prefixes. Subject() must return all 300000 characters, and
    // hostileInput merely asks that the normalized one is not longer.
    QTest::newRow("many reply prefixes") << QByteArray("Subject: " + prefixes + "\n\nx")
                                         << QString::fromLatin1(prefixes) << "x" << qsizetype(1);
    // A script that is never closed loses its tag but keeps its text, so the body starts with the
    // "a" behind the first one.
    QTest::newRow("many unclosed HTML elements")
        << QByteArray("Subject: h\nContent-Type: text/html\n\n" + unclosedElements) << "h"
        << "a" << qsizetype(-1);

    QByteArray noise(256 * 1024, '\0');
    // The fixed seed gives the same bytes in every run, so a failure can be repeated and the empty
    // subject expected below stays right.
    QRandomGenerator generator(4711);
    for (char& c : noise)
        c = char(generator.bounded(256));
    QTest::newRow("random bytes") << noise << ""
                                  << "" << qsizetype(-1);
    QTest::newRow("random bytes after headers")
        << QByteArray("Subject: noise\nContent-Type: multipart/mixed; boundary=\"\xFF\"\n\n" + noise)
        << "noise"
        << "" << qsizetype(-1);
}

void TestMimeMessage::hostileInput()
{
    QFETCH(QByteArray, raw);
    CMimeMessage message;
    // However broken the bytes are, the parse must succeed; only empty input is refused, which
    // emptyInputIsRefused checks.
    QVERIFY(message.Parse(raw));
    QTEST(message.Subject(), "subject");
    QCOMPARE(CMimeMessage::ReadSubject(raw.left(CMimeMessage::HeaderBlockLength(raw))), message.Subject());
    const QString body = message.Body();
    QFETCH(QString, bodyStart);
    // The failure message shows just the first 80 characters, since a body can be 10 MB long.
    QVERIFY2(bodyStart.isEmpty() || body.startsWith(bodyStart), qPrintable(body.left(80)));
    QFETCH(qsizetype, bodySize);
    if (bodySize >= 0)
        QCOMPARE(body.size(), bodySize);
    // Every other property answers without failing.
    QVERIFY(message.NormalizedSubject().size() <= message.Subject().size());
    // The answers are dropped on purpose: these calls only have to return, without a crash or an
    // endless loop.
    message.SenderEmail();
    message.SenderName();
    message.DisplayTo();
    message.MessageId();
    message.HeaderBlock();
    // The class has a fallback, so it is never empty, even for random bytes.
    QVERIFY(!message.MessageClass().isEmpty());
    message.ReceivedTime();
    message.SentTime();
    QCOMPARE(message.AttachmentCount(), message.Attachments().size());
}

// A refused parse must give a reason and still leave an object that can be asked for anything:
// texts and lists come back empty and dates invalid.
void TestMimeMessage::emptyInputIsRefused()
{
    CMimeMessage message;
    QString error;
    QVERIFY(!message.Parse(QByteArray(), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!message.IsParsed());
    QVERIFY(message.Subject().isEmpty());
    QVERIFY(message.Body().isEmpty());
    QVERIFY(message.Attachments().isEmpty());
    QVERIFY(!message.ReceivedTime().IsValid());

    // A failed parse replaces an earlier good one.
    QVERIFY(message.Parse("Subject: first\n\nbody"));
    QCOMPARE(message.Subject(), QStringLiteral("first"));
    // The object is used again without a reset, so nothing of the first message may shine through
    // after the refusal.
    QVERIFY(!message.Parse(QByteArray()));
    QVERIFY(message.Subject().isEmpty());
}

void TestMimeMessage::messageClass_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("messageClass");

    // Builds a report of two parts, a text for people and a machine-readable one of the given
    // type. The report type goes in unquoted, so a row can pass its own quotes, and blank lines in
    // the fields separate the block of the message from those of the recipients.
    auto report = [](const char* reportType, const char* partType, const char* fields)
    {
        return QByteArray("Subject: r\nContent-Type: multipart/report; report-type=") + reportType +
               "; boundary=R\n\n--R\nContent-Type: text/plain\n\nhuman text\n--R\nContent-Type: " + partType +
               "\n\n" + fields + "\n--R--\n";
    };
    QTest::newRow("successful delivery")
        << report("delivery-status", "message/delivery-status",
                  "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@b\nAction: delivered")
        << "REPORT.IPM.Note.DR";
    // One failure outweighs any delivery. The quotes and capitals in "Delivery-Status" and
    // "Failed" check that values are unquoted and compared without regard to case.
    QTest::newRow("one recipient failed among delivered")
        << report("\"Delivery-Status\"", "message/delivery-status",
                  "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@b\nAction: delivered\n\n"
                  "Final-Recipient: rfc822; c@d\nAction: Failed")
        << "REPORT.IPM.Note.NDR";
    QTest::newRow("delayed") << report("delivery-status", "message/delivery-status",
                                       "Final-Recipient: rfc822; a@b\nAction: delayed")
                             << "REPORT.IPM.Note.Delayed";
    // With no status to read, a delivery report counts as a failure.
    QTest::newRow("delivery report without status part")
        << report("delivery-status", "text/plain", "nothing") << "REPORT.IPM.Note.NDR";
    // The disposition decides between the two receipt classes: "deleted" means the message was not
    // read.
    QTest::newRow("deleted without reading")
        << report("disposition-notification", "message/disposition-notification",
                  "Disposition: manual-action/MDN-sent-manually; deleted")
        << "REPORT.IPM.Note.IPNNRN";
    QTest::newRow("other report type") << report("x-other", "text/plain", "x") << "IPM.Note";
    // The type has no method parameter, so the method must be found in the calendar text. The next
    // row is the reverse: the parameter is there and the text has no METHOD line.
    QTest::newRow("calendar method only in content")
        << QByteArray("Subject: c\nContent-Type: "
                      "text/calendar\n\nBEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n")
        << "IPM.Schedule.Meeting.Request";
    QTest::newRow("calendar cancel")
        << QByteArray("Subject: c\nContent-Type: text/calendar; method=CANCEL\n\nBEGIN:VCALENDAR\n")
        << "IPM.Schedule.Meeting.Canceled";
    QTest::newRow("calendar published, not an invitation")
        << QByteArray("Subject: c\nContent-Type: text/calendar; method=PUBLISH\n\nBEGIN:VCALENDAR\n")
        << "IPM.Note";
    // The calendar part has the same method as a real invitation, but as an attachment beside a
    // text it must not decide the class.
    QTest::newRow("invitation file attached to a note")
        << QByteArray("Subject: c\nContent-Type: multipart/mixed; boundary=M\n\n--M\nContent-Type: "
                      "text/plain\n\nsee file\n"
                      "--M\nContent-Type: text/calendar; method=REQUEST\nContent-Disposition: attachment; "
                      "filename=invite.ics\n\nMETHOD:REQUEST\n--M--\n")
        << "IPM.Note";
    // This card has no Content-Disposition at all; coming after a text part is enough to leave the
    // message a note.
    QTest::newRow("vCard attached to a note")
        << QByteArray("Subject: c\nContent-Type: multipart/mixed; boundary=M\n\n--M\nContent-Type: "
                      "text/plain\n\nhi\n"
                      "--M\nContent-Type: text/vcard; name=me.vcf\n\nBEGIN:VCARD\n--M--\n")
        << "IPM.Note";
    QTest::newRow("text/vcard") << QByteArray("Subject: c\nContent-Type: text/vcard\n\nBEGIN:VCARD\n")
                                << "IPM.Contact";
}

void TestMimeMessage::messageClass()
{
    QFETCH(QByteArray, raw);
    QTEST(Parsed(raw).MessageClass(), "messageClass");
}

void TestMimeMessage::addresses_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("displayTo");

    // Where there is no name, SenderName stays empty but DisplayTo falls back to the address.
    QTest::newRow("bare address") << QByteArray("a@example.com") << "a@example.com"
                                  << "" << QByteArray("<b@example.com>") << "b@example.com";
    QTest::newRow("comment as name") << QByteArray("a@example.com (Anna Alpha)") << "a@example.com"
                                     << "Anna Alpha" << QByteArray("b@example.com (Bea)") << "Bea";
    // After the C++ escapes the header holds \"AA\" within the quotes; the backslashes go and the
    // inner quotes stay. Commas inside quotes don't separate recipients.
    QTest::newRow("quoted name with comma and escapes")
        << QByteArray("\"Alpha, Anna \\\"AA\\\"\" <a@example.com>") << "a@example.com"
        << "Alpha, Anna \"AA\"" << QByteArray("\"Beta, Bea\" <b@example.com>, \"Gamma, Gus\" <g@example.com>")
        << "Beta, Bea; Gamma, Gus";
    // "Alpha" alone has no address, so it is joined with what follows the comma into one name. In
    // the To line the second comma does separate, as a complete mailbox stands before it.
    QTest::newRow("unquoted comma in name")
        << QByteArray("Alpha, Anna <a@example.com>") << "a@example.com"
        << "Alpha, Anna" << QByteArray("Beta, Bea <b@example.com>, c@example.com")
        << "Beta, Bea; c@example.com";
    // The group names vanish and their members join the list; the empty group adds nobody.
    QTest::newRow("groups flattened")
        << QByteArray("Team: Anna <a@example.com>;") << "a@example.com"
        << "Anna" << QByteArray("undisclosed-recipients:;, Friends: b@example.com, Gus <g@example.com>;")
        << "b@example.com; Gus";
    // RFC 2047 doesn't allow encoded words inside quotes, yet they are decoded here. A comment
    // serves as the name only when there is no other, so "work" is dropped.
    QTest::newRow("encoded name inside quotes, comment beside")
        << QByteArray("\"=?utf-8?q?J=C3=BCrgen?=\" (work) <j@example.de>") << "j@example.de"
        << QString::fromUtf8("Jürgen") << QByteArray("=?utf-8?b?w4Vsw7g=?= <a@example.no>")
        << QString::fromUtf8("Ålø");
    QTest::newRow("folded and spaced")
        << QByteArray("  Anna\r\n  Alpha   <a@example.com>  ") << "a@example.com"
        << "Anna Alpha" << QByteArray("Bea <b@example.com>,\r\n\tGus <g@example.com>") << "Bea; Gus";
    // The address runs to the end of the value when the closing bracket is missing.
    QTest::newRow("unclosed angle") << QByteArray("Anna <a@example.com") << "a@example.com"
                                    << "Anna" << QByteArray("b@example.com") << "b@example.com";
    QTest::newRow("empty") << QByteArray("") << ""
                           << "" << QByteArray("") << "";
}

void TestMimeMessage::addresses()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    const CMimeMessage message = Parsed("From: " + from + "\nTo: " + to + "\nSubject: s\n\nbody\n");
    QTEST(message.SenderEmail(), "email");
    QTEST(message.SenderName(), "name");
    QTEST(message.DisplayTo(), "displayTo");
}

void TestMimeMessage::dates_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<COleDateTime>("received");
    QTest::addColumn<COleDateTime>("sent");

    // An offset of -0230 means 2 hours 30 minutes behind UTC, so 23:30 becomes 02:00 on the next
    // day. With no Received header both times come from Date.
    QTest::newRow("zone offset") << QByteArray("Date: Tue, 2 Apr 2024 23:30:00 -0230\n")
                                 << Utc("2024-04-03T02:00:00Z") << Utc("2024-04-03T02:00:00Z");
    QTest::newRow("no weekday, zone name") << QByteArray("Date: 2 Apr 2024 10:00:00 GMT\n")
                                           << Utc("2024-04-02T10:00:00Z") << Utc("2024-04-02T10:00:00Z");
    QTest::newRow("unparseable date")
        << QByteArray("Date: sometime last week\n") << COleDateTime() << COleDateTime();
    QTest::newRow("empty date") << QByteArray("Date:\n") << COleDateTime() << COleDateTime();
    // Received lines are tried from the top until one has a readable date, so a bad first line
    // doesn't lead straight to the Date header.
    QTest::newRow("top Received unreadable, next one used")
        << QByteArray("Received: by mx; yesterday\nReceived: from a by b; Wed, 3 Apr 2024 08:00:00 +0000\n"
                      "Date: Wed, 3 Apr 2024 07:00:00 +0000\n")
        << Utc("2024-04-03T08:00:00Z") << Utc("2024-04-03T07:00:00Z");
    QTest::newRow("Received without date falls back to Date")
        << QByteArray("Received: from a by b\nDate: Wed, 3 Apr 2024 07:00:00 +0000\n")
        << Utc("2024-04-03T07:00:00Z") << Utc("2024-04-03T07:00:00Z");
    QTest::newRow("Received below Date still counts")
        << QByteArray("Date: Wed, 3 Apr 2024 07:00:00 +0000\nReceived: x; Wed, 3 Apr 2024 09:00:00 +0000\n")
        << Utc("2024-04-03T09:00:00Z") << Utc("2024-04-03T07:00:00Z");
    // Numbers far out of range must give an invalid date, not one that overflowed or was carried
    // over into other fields.
    QTest::newRow("absurd numbers") << QByteArray("Date: Mon, 99 Foo 99999999 99:99:99 +9999\n")
                                    << COleDateTime() << COleDateTime();
}

void TestMimeMessage::dates()
{
    QFETCH(QByteArray, headers);
    // Each row's headers bring their own final line end, so the line end added here makes the
    // empty line that starts the body.
    const CMimeMessage message = Parsed("Subject: s\n" + headers + "\nbody\n");
    QTEST(message.ReceivedTime(), "received");
    QTEST(message.SentTime(), "sent");
}

void TestMimeMessage::headerBlockLength_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<qsizetype>("length");

    // The length includes the empty line: 5 + 5 + 1 = 11 with LF, and 6 + 6 + 2 = 14 with CR LF in
    // the next row.
    QTest::newRow("LF") << QByteArray("A: 1\nB: 2\n\nbody") << qsizetype(11);
    QTest::newRow("CRLF") << QByteArray("A: 1\r\nB: 2\r\n\r\nbody") << qsizetype(14);
    QTest::newRow("folded") << QByteArray("A: 1\n 2\n\nbody") << qsizetype(9);
    // Without an empty line the header block is the whole input, so a cut-off message keeps its
    // headers.
    QTest::newRow("no empty line") << QByteArray("A: 1\nB: 2") << qsizetype(9);
    // The first line decides: it is no field, so there is no header block, even though a field
    // follows.
    QTest::newRow("body first") << QByteArray("not a header\nA: 1\n\nx") << qsizetype(0);
    QTest::newRow("empty line first") << QByteArray("\nbody") << qsizetype(1);
    // The separator line has no header colon but counts as part of the block: 34 + 5 + 1 = 40.
    QTest::newRow("mbox separator kept")
        << QByteArray("From a@b Mon Jan  1 00:00:00 2024\nA: 1\n\nx") << qsizetype(40);
    QTest::newRow("empty") << QByteArray() << qsizetype(0);
}

void TestMimeMessage::headerBlockLength()
{
    QFETCH(QByteArray, raw);
    QTEST(CMimeMessage::HeaderBlockLength(raw), "length");
}

void TestMimeMessage::normalizeSubject_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("normalized");

    QTest::newRow("plain") << "Hello"
                           << "Hello";
    QTest::newRow("stacked prefixes") << "RE: Fwd: AW: WG: SV: Fw: Hello"
                                      << "Hello";
    // A counter in square or round brackets and blanks before the colon still belong to the
    // prefix.
    QTest::newRow("counted and spaced") << "Re[2]: Re(3) : Hello"
                                        << "Hello";
    QTest::newRow("list tag") << "[list] Re: [other] Hello"
                              << "Hello";
    // A tag that is the whole subject stays, whereas a prefix alone, further below, leaves an
    // empty one.
    QTest::newRow("only a tag") << "[list]"
                                << "[list]";
    // "Re" counts as a prefix only when a colon or a counter follows, so words that merely begin
    // with it are left alone.
    QTest::newRow("prefix-like words") << "Rebate: 10%"
                                       << "Rebate: 10%";
    QTest::newRow("full-width colon") << QString::fromUtf8("Re：Hello") << "Hello";
    QTest::newRow("prefix alone") << "Re:"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestMimeMessage::normalizeSubject()
{
    QFETCH(QString, subject);
    QTEST(CMimeMessage::NormalizeSubject(subject), "normalized");
}

void TestMimeMessage::htmlToText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    // An unknown entity and a lone ampersand stay as they are, so no text is lost.
    QTest::newRow("entities") << "a&amp;b &lt;c&gt; &quot;d&quot; &#65;&#x42; &eacute; &bogus; & x"
                              << QString::fromUtf8("a&b <c> \"d\" AB é &bogus; & x");
    // Where several block ends meet, as between "three" and "four", there is one line break, and
    // none is left at the end.
    QTest::newRow("blocks and breaks") << "<p>one</p><p>two<br/>three</p><ul><li>four</li><li>five</li></ul>"
                                       << "one\ntwo\nthree\nfour\nfive";
    QTest::newRow("whitespace collapsed") << "  a \n\t b  <b> c </b>  "
                                          << "a b c";
    // The "<" inside the script must not be taken for a tag, or the search for the closing tag
    // would go wrong.
    QTest::newRow("script and style dropped")
        << "<style>x{}</style>a<SCRIPT type=\"text/javascript\">if (a < b) {}</SCRIPT>b"
        << "ab";
    // Dropping everything after an unclosed script would lose the rest of the mail, so only the
    // tags go.
    QTest::newRow("unclosed script keeps the text") << "a<script>b<script>c"
                                                    << "abc";
    QTest::newRow("attributes with >") << "<a title=\"x > y\" href='z'>link</a>"
                                       << "link";
    QTest::newRow("comment") << "a<!-- <p>b</p> -->c"
                             << "ac";
    // A "<" followed by a blank opens no tag and stays as text.
    QTest::newRow("lone angle") << "1 < 2 and 3 > 2"
                                << "1 < 2 and 3 > 2";
    // Four breaks shrink to two line ends, so at most one empty line remains.
    QTest::newRow("empty lines folded") << "a<br><br><br><br>b"
                                        << "a\n\nb";
    QTest::newRow("unterminated tag") << "a<p class=\"x"
                                      << "a";
}

void TestMimeMessage::htmlToText()
{
    QFETCH(QString, html);
    QTEST(CMimeMessage::HtmlToText(html), "text");
}

// The class is declared in this source file, so its moc output has to be included below; without
// it the program would not link.
QTEST_GUILESS_MAIN(TestMimeMessage)
#include "tst_CMimeMessage.moc"
