// The mail item and its attachments over real Maildir folders: every property the engine reads,
// the writes of the actions (flag text, expiry, flag state, mark read, save, delete, copy) checked
// on the files themselves, one parse per item, and items that have gone.

#include "MaildirFixture.h"

#include "mailstore/dispatch/CRdoItemsRef.h"
#include "mailstore/dispatch/CRdoMailRef.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace MaildirFixture;

namespace
{
// Chosen to differ from the times in kRich: the topmost Received: is 08:15 UTC and Date: is 08:10
// UTC, so 08:30 can only have come from the file.
const QDateTime kFileTime(QDate(2024, 3, 5), QTime(8, 30), Qt::UTC);

// One message for most tests: encoded words in both forms, a recipient without a display name, two
// Received: lines, a UTF-8 body and two base64 attachments, which decode to 21 and 6 bytes.
const QByteArray kRich =
    "Return-Path: <ann@example.org>\n"
    "Received: from mx.example.org by mail.example.org; Tue, 05 Mar 2024 09:15:00 +0100\n"
    "Received: from outside by mx.example.org; Tue, 05 Mar 2024 09:14:00 +0100\n"
    "From: =?UTF-8?Q?Ann_M=C3=BCller?= <ann@example.org>\n"
    "To: Bob Builder <bob@example.org>, carol@example.org\n"
    "Date: Tue, 05 Mar 2024 09:10:00 +0100\n"
    "Message-ID: <rich.1@example.org>\n"
    "Subject: Re: =?UTF-8?B?R3LDvMOfZQ==?=\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n"
    "\n"
    "--b1\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Body line one.\n"
    "Zweite Zeile: \xc3\xa4\n"
    "--b1\n"
    "Content-Type: text/plain; name=\"notes.txt\"\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "bm90ZXMgb2YgdGhlIG1lZXRpbmcK\n"
    "--b1\n"
    "Content-Type: application/octet-stream\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAECAwQF\n"
    "--b1--\n";

// Needs a message with an empty line, as kRich has. For "A: b\n\nx" the break is found at 4, and
// the first 6 characters are returned.
QString HeaderBlockOf(const QByteArray& raw)
{
    return QString::fromUtf8(raw.left(raw.indexOf("\n\n") + 2)); // with the empty line that ends it
}
} // namespace

Q_DECLARE_METATYPE(MaildirFixture::ELayout)

class TestRdoMail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void properties();
    void receivedFallsBackToFileTime();
    void parsedOncePerItem();
    void unreadableItemFailsAlone();
    void attachments();
    void saveWritesFlagTextExpiryAndFlag();
    void flagTextOutsideAsciiIsEncoded();
    void nothingWrittenWithoutSave();
    void markReadActsAtOnce();
    void deletePermanently();
    void deleteToDeletedItems_data();
    void deleteToDeletedItems();
    void copyIntoFolder_data();
    void copyIntoFolder();
    void copyAcrossStores();
    void copyNeedsAFolder();

private:
    // The store must have been made with this layout beforehand. Sets m_store, which OnlyItem
    // depends on, so it has to be called first.
    CRdoStoreRef OpenStore(ELayout layout = ELayout::PlusPlus);
    // Makes a new item object on each call, so calling it again reads the state on disk afresh.
    CRdoMailRef OnlyItem(const QString& folder = QStringLiteral("Inbox"));

    // Besides the store it also receives the profile, a second store and the saved attachments of
    // some tests.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    CRdoSessionRef m_session;
    // The store opened last, kept so that OnlyItem can look up folders in it.
    CRdoStoreRef m_store;
};

void TestRdoMail::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(QStringLiteral("store"));
}

CRdoStoreRef TestRdoMail::OpenStore(ELayout layout)
{
    UseProfile(m_dir->path(),
               {{QStringLiteral("Personal"), m_root, QString::fromLatin1(LayoutName(layout))}});
    m_session = Logon();
    m_store = m_session.GetStores().Item(1);
    return m_store;
}

CRdoMailRef TestRdoMail::OnlyItem(const QString& folder)
{
    const CRdoItemsRef items = FolderAt(m_store, folder).GetItems();
    // QVERIFY returns without a value and so cannot be used in a function that returns one; this
    // stops the whole run instead.
    if (items.GetCount() != 1)
        qFatal("expected one item");
    return items.Item(1);
}

void TestRdoMail::properties()
{
    MakeStore(m_root, ELayout::PlusPlus);
    // No flags in the name: without S the message counts as unread.
    const QString path = PutMessage(m_root, "1709626500.rich.host", kRich, kFileTime, "");
    OpenStore();
    const CRdoMailRef item = OnlyItem();

    QCOMPARE(item.GetEntryId(), QStringLiteral("1709626500.rich.host"));
    QCOMPARE(item.GetSubject(), QStringLiteral("Re: Grüße"));
    QCOMPARE(item.GetMessageClass(), QStringLiteral("IPM.Note"));
    QCOMPARE(item.GetSenderEmailAddress(), QStringLiteral("ann@example.org"));
    QCOMPARE(item.GetSenderName(), QStringLiteral("Ann Müller"));
    // A recipient is shown by name, or by address if there is no name, and the separator is a
    // semicolon, not the comma of the header.
    QCOMPARE(item.GetDisplayTo(), QStringLiteral("Bob Builder; carol@example.org"));
    QVERIFY(item.GetBody().startsWith(QStringLiteral("Body line one.\nZweite Zeile: ä")));
    // The topmost Received: header gives the received time.
    QCOMPARE(item.GetReceivedTime(),
             COleDateTime::FromDateTime(QDateTime(QDate(2024, 3, 5), QTime(8, 15), Qt::UTC)));
    // Creation time comes from the file and not from a header of the message.
    QCOMPARE(item.GetCreationTime(), COleDateTime::FromDateTime(kFileTime));
    // The size is that of the raw file, with headers and base64, not of the decoded content.
    QCOMPARE(item.GetSize(), kRich.size());
    QVERIFY(item.GetUnread());

    QCOMPARE(item.GetFields(QString::fromLatin1(PROPNAME_MESSAGE_ID)).ToText(),
             QStringLiteral("<rich.1@example.org>"));
    QCOMPARE(item.GetFields(PropTagName(PROPTAG_SUBJECT)).ToText(), QStringLiteral("Re: Grüße"));
    // Only the prefix "Re: " is gone, after the encoded word has been decoded.
    QCOMPARE(item.GetFields(PropTagName(PROPTAG_NORMALIZED_SUBJECT)).ToText(), QStringLiteral("Grüße"));
    QCOMPARE(item.GetFields(PropTagName(PROPTAG_TRANSPORT_HEADERS)).ToText(), HeaderBlockOf(kRich));
    // A property or header that the message does not have gives an empty value and no error.
    QVERIFY(item.GetFields(PropTagName(0x0C1F001F)).IsEmpty());
    QVERIFY(item.GetFields(QStringLiteral("urn:schemas:mailheader:x-unknown")).IsEmpty());
    QCOMPARE(item.GetProperty(DISPID_MAIL_FLAG_STATUS).ToI4(), FLAG_STATUS_NONE);

    // Reading at the old path also shows that the file was not renamed, so looking at a message
    // does not mark it read.
    QCOMPARE(ReadFile(path), kRich); // reading changes nothing
    // The subject can be read but not written.
    QVERIFY(Raises([&] { item.SetProperty(DISPID_MAIL_SUBJECT, QStringLiteral("x")); }));
    // An unknown dispatch id raises, unlike an unknown field name, which is merely empty.
    QVERIFY(Raises([&] { item.GetProperty(0x7777); }));
}

void TestRdoMail::receivedFallsBackToFileTime()
{
    MakeStore(m_root, ELayout::PlusPlus);
    // The message has neither Received: nor Date:, which leaves the time of the file as the only
    // source.
    PutMessage(m_root, "1.nodate.host", "From: a@example.org\nSubject: no date\n\nx\n", kFileTime);
    OpenStore();
    QCOMPARE(OnlyItem().GetReceivedTime(), COleDateTime::FromDateTime(kFileTime));
}

void TestRdoMail::parsedOncePerItem()
{
    MakeStore(m_root, ELayout::PlusPlus);
    const QString path = PutMessage(m_root, "1.once.host", kRich);
    OpenStore();
    const CRdoItemsRef items = FolderAt(m_store, QStringLiteral("Inbox")).GetItems();
    const CRdoMailRef item = items.Item(1);
    // This first read does the parse, so it must come before the file is removed.
    QCOMPARE(item.GetSubject(), QStringLiteral("Re: Grüße"));
    // The file goes; every property of the message is still answered from the one parse.
    QVERIFY(QFile::remove(path));
    QCOMPARE(item.GetSenderEmailAddress(), QStringLiteral("ann@example.org"));
    QVERIFY(item.GetBody().startsWith(QStringLiteral("Body line one.")));
    // Attachments come from the same parse; they are not read from the file when asked for.
    QCOMPARE(item.GetAttachments().GetCount(), 2);
    QCOMPARE(item.GetFields(QString::fromLatin1(PROPNAME_MESSAGE_ID)).ToText(),
             QStringLiteral("<rich.1@example.org>"));
    // A new object for the same item reads the file again, and it has gone.
    QVERIFY(Raises([&] { items.Item(1).GetSubject(); }));
}

void TestRdoMail::unreadableItemFailsAlone()
{
    MakeStore(m_root, ELayout::PlusPlus);
    // A file of zero bytes is listed as an item but cannot be parsed.
    PutMessage(m_root, "1.empty.host", QByteArray(), kFileTime);
    PutMessage(m_root, "2.good.host", Mail("good"), kFileTime.addSecs(60));
    OpenStore();
    const CRdoItemsRef items = FolderAt(m_store, QStringLiteral("Inbox")).GetItems();
    // Sorting reads all subjects and must not fail because one message has none to give; that one
    // goes first.
    items.Sort(PropTagName(PROPTAG_SUBJECT), false);
    QCOMPARE(items.GetCount(), 2);
    const CRdoMailRef empty = items.Item(1);
    // The id needs only the file name, so it is available even here.
    QCOMPARE(empty.GetEntryId(), QStringLiteral("1.empty.host"));
    QVERIFY(Raises([&] { empty.GetSubject(); }));
    // The size does not depend on the parse either: it is simply 0.
    QCOMPARE(empty.GetSize(), 0);
    QCOMPARE(items.Item(2).GetSubject(), QStringLiteral("good"));
}

void TestRdoMail::attachments()
{
    MakeStore(m_root, ELayout::Nested);
    PutMessage(FolderDir(m_root, ELayout::Nested, QString()), "1.att.host", kRich);
    OpenStore(ELayout::Nested);
    const CRdoAttachmentsRef attachments = OnlyItem().GetAttachments();
    // The message has three parts, but the text shown as its body is not an attachment.
    QCOMPARE(attachments.GetCount(), 2);
    const CRdoAttachmentRef notes = attachments.Item(1);
    QCOMPARE(notes.GetFileName(), QStringLiteral("notes.txt"));
    // The decoded length: "notes of the meeting" and a line feed make 21 bytes.
    QCOMPARE(notes.GetSize(), 21);
    QCOMPARE(notes.GetAttachMethod(), ATTACH_BY_VALUE);
    const CRdoAttachmentRef data = attachments.Item(2);
    QCOMPARE(data.GetFileName(), QStringLiteral("data.bin"));
    QCOMPARE(data.GetSize(), 6);
    // Valid indexes are 1 and 2, so 0 and 3 are the nearest ones outside.
    QVERIFY(Raises([&] { attachments.Item(0); }));
    QVERIFY(Raises([&] { attachments.Item(3); }));

    // Saving replaces the file, and replaces a link planted at the path instead of following it.
    const QString first = m_dir->filePath(QStringLiteral("ppww.dd"));
    const QString second = m_dir->filePath(QStringLiteral("ppww1.dd"));
    const QString victim = m_dir->filePath(QStringLiteral("victim"));
    // The file the link points to; its content tells later whether a write went through the link.
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly) && v.write("keep") == 4);
    v.close();
    // Creates a symbolic link at second that points to victim.
    QVERIFY(QFile::link(victim, second));
    notes.SaveAsFile(first);
    data.SaveAsFile(second);
    QCOMPARE(ReadFile(first), QByteArray("notes of the meeting\n"));
    // The length is given because the data starts with a NUL byte, which would end a C string at
    // once.
    QCOMPARE(ReadFile(second), QByteArray("\x00\x01\x02\x03\x04\x05", 6));
    QCOMPARE(ReadFile(victim), QByteArray("keep"));
    // Now second is an ordinary file with 6 bytes in it, and saving again must leave only the new
    // content.
    notes.SaveAsFile(second);
    QCOMPARE(ReadFile(second), QByteArray("notes of the meeting\n"));
    // Missing directories are not created on the way.
    QVERIFY(Raises([&] { notes.SaveAsFile(m_dir->filePath(QStringLiteral("no/such/dir/file"))); }));
    QVERIFY(Raises([&] { notes.SaveAsFile(QString()); }));
}

void TestRdoMail::saveWritesFlagTextExpiryAndFlag()
{
    MakeStore(m_root, ELayout::PlusPlus);
    // The body mixes line endings and ends in blanks and empty lines, so a save that normalised
    // any of this would be noticed.
    const QByteArray raw = Mail("keep me", "Body\r\nwith CR LF and trailing blanks   \n\n");
    PutMessage(m_root, "1.save.host", raw, kFileTime, "S");
    OpenStore();
    const CRdoMailRef item = OnlyItem();
    // The time has seconds other than 0, so losing them on the way into the header would show.
    const COleDateTime expiry = COleDateTime::FromDateTime(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 5)));
    // The setters only collect changes; it is Save that puts all three on disk.
    item.SetFlagText(QStringLiteral("This message is duplicate"));
    item.SetExpiryTime(expiry);
    item.SetFlagStatus(FLAG_STATUS_MARKED);
    item.Save();

    const QStringList files = MessageFiles(m_root);
    QCOMPARE(files.size(), 1);
    // The S from before is kept and F is added; Maildir flags stand in alphabetical order.
    QVERIFY2(files.first().endsWith(QStringLiteral(":2,FS")), qPrintable(files.first()));
    const QByteArray now = ReadFile(files.first());
    // Starts at the empty line, so it covers the end of the headers as well as the text after
    // them.
    const QByteArray body = raw.mid(raw.indexOf("\n\n"));
    QVERIFY(now.endsWith(body));
    QVERIFY(now.startsWith(raw.left(raw.indexOf("\n\n"))));
    // The bytes put between the old headers and the empty line. If "A: b\n\nx" becomes "A: b\nC:
    // d\n\nx", it is 5 bytes from offset 4, "\nC: d". That is why the lines looked for here begin
    // with a line feed.
    const QByteArray added = now.mid(raw.indexOf("\n\n"), now.size() - raw.size());
    QVERIFY2(added.contains("\nX-Message-Flag: This message is duplicate"), added.constData());
    const QByteArray expiryLine =
        "\nExpiry-Date: " + expiry.ToDateTime().toString(Qt::RFC2822Date).toLatin1();
    QVERIFY2(added.contains(expiryLine), added.constData());

    // The same object goes on answering, with the item's id unchanged.
    QCOMPARE(item.GetEntryId(), QStringLiteral("1.save.host"));
    QCOMPARE(item.GetSubject(), QStringLiteral("keep me"));
    // The headers answered by the object must include the line just written, so the earlier parse
    // may not be served unchanged.
    QVERIFY(item.GetFields(PropTagName(PROPTAG_TRANSPORT_HEADERS))
                .ToText()
                .contains(QStringLiteral("X-Message-Flag")));
    QCOMPARE(item.GetProperty(DISPID_MAIL_FLAG_STATUS).ToI4(), FLAG_STATUS_MARKED);
    QVERIFY(!item.GetUnread());

    // A second flag text replaces the first; clearing the flag state removes F.
    item.SetFlagText(QStringLiteral("second"));
    item.SetFlagStatus(FLAG_STATUS_NONE);
    item.Save();
    // The files are listed again because a change of flags renames the file, so the old path may
    // no longer exist.
    const QByteArray again = ReadFile(MessageFiles(m_root).first());
    // The header is replaced and not added a second time.
    QCOMPARE(again.count("X-Message-Flag"), 1);
    QVERIFY(again.contains("X-Message-Flag: second\n"));
    QVERIFY(MessageFiles(m_root).first().endsWith(QStringLiteral(":2,S")));
    QVERIFY(again.endsWith(body));

    // Unknown flag states and invalid times are refused by the setter itself, before any Save.
    QVERIFY(Raises([&] { item.SetFlagStatus(7); }));
    QVERIFY(Raises([&] { item.SetExpiryTime(COleDateTime::Invalid()); }));
}

void TestRdoMail::flagTextOutsideAsciiIsEncoded()
{
    MakeStore(m_root, ELayout::PlusPlus);
    PutMessage(m_root, "1.enc.host", Mail("x"));
    OpenStore();
    const CRdoMailRef item = OnlyItem();
    // Two-, three- and four-byte characters in UTF-8, long enough to need several encoded words,
    // and at the end a line break followed by what looks like another header.
    const QString text = QStringLiteral("Doppelte Nachricht \u00fc\u00df \U0001F600 ") +
                         QString(40, QChar(0x4E2D)) + QStringLiteral("\r\nX-Injected: yes");
    item.SetFlagText(text);
    item.Save();
    const QByteArray now = ReadFile(MessageFiles(m_root).first());
    // One line feed is kept, so the search for the end of the line below succeeds even if the flag
    // text is the last header.
    const QByteArray header = now.left(now.indexOf("\n\n") + 1);
    // The line break in the text must not start a header of its own.
    QVERIFY(!header.contains("\nX-Injected"));
    const qsizetype at = header.indexOf("X-Message-Flag: ");
    QVERIFY(at >= 0);
    // One physical line only; the comparison at the end therefore also shows that the header is
    // not folded.
    const QByteArray line = header.mid(at, header.indexOf('\n', at) - at);
    QVERIFY(line.contains("=?UTF-8?B?"));
    for (char c : line)
        QVERIFY(uchar(c) >= 0x20 && uchar(c) < 0x7F);
    // Each encoded word stays within 75 characters and holds whole characters.
    QString decoded;
    // "X-Message-Flag: " is 16 characters long, and what follows is a list of encoded words
    // separated by single blanks.
    for (const QByteArray& word : line.mid(16).split(' '))
    {
        // The limit comes from RFC 2047. It leaves 63 characters for the base64, so at most 60 in
        // groups of four, or 45 bytes; the 40 Chinese characters alone take 120.
        QVERIFY(word.size() <= 75);
        QVERIFY(word.startsWith("=?UTF-8?B?") && word.endsWith("?="));
        // Takes off the 10 characters of "=?UTF-8?B?" in front and the 2 of "?=" behind.
        const QByteArray bytes = QByteArray::fromBase64(word.mid(10, word.size() - 12));
        // A character split between two words would decode to U+FFFD and give other bytes when
        // encoded again.
        QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);
        decoded += QString::fromUtf8(bytes);
    }
    // CR and LF each become a blank, so the pair leaves two blanks in the text.
    QCOMPARE(decoded, QString(text)
                          .replace(QLatin1Char('\r'), QLatin1Char(' '))
                          .replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void TestRdoMail::nothingWrittenWithoutSave()
{
    MakeStore(m_root, ELayout::PlusPlus);
    const QString path = PutMessage(m_root, "1.nosave.host", Mail("x"), kFileTime, "");
    OpenStore();
    {
        // The item lives only in this block, so the checks that follow run after it was destroyed
        // with its changes unsaved.
        const CRdoMailRef item = OnlyItem();
        item.SetFlagText(QStringLiteral("This message is duplicate"));
        item.SetFlagStatus(FLAG_STATUS_MARKED);
        item.SetExpiryTime(COleDateTime::GetCurrentTime());
    }
    // The path is compared too, since a flag written early would have renamed the file.
    QCOMPARE(MessageFiles(m_root), QStringList{path});
    QCOMPARE(ReadFile(path), Mail("x"));
}

void TestRdoMail::markReadActsAtOnce()
{
    MakeStore(m_root, ELayout::PlusPlus);
    PutMessage(m_root, "1.read.host", Mail("x"), kFileTime, "F");
    OpenStore();
    const CRdoMailRef item = OnlyItem();
    // Flagged but without S, so still unread: the two states are independent.
    QVERIFY(item.GetUnread());
    // No Save follows: unlike the flag state, the read state goes to disk with this call.
    item.MarkRead(true);
    QVERIFY(!item.GetUnread());
    const QStringList files = MessageFiles(m_root);
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().endsWith(QStringLiteral(":2,FS")), qPrintable(files.first()));
    // Marking read only renames the file; its content stays the same.
    QCOMPARE(ReadFile(files.first()), Mail("x"));
    QCOMPARE(item.GetEntryId(), QStringLiteral("1.read.host"));
    // A second object learns the state from the disk and not from the first one.
    QVERIFY(!OnlyItem().GetUnread());
}

void TestRdoMail::deletePermanently()
{
    MakeStore(m_root, ELayout::PlusPlus);
    PutMessage(m_root, "1.del.host", Mail("x"));
    PutMessage(m_root, "2.keep.host", Mail("y"));
    OpenStore();
    const CRdoItemsRef items = FolderAt(m_store, QStringLiteral("Inbox")).GetItems();
    // Found by id because the order of unsorted items is not certain.
    const CRdoMailRef item = items.Find(CRdoItemsRef::EntryIdQuery(QStringLiteral("1.del.host")));
    QCOMPARE(item.GetSubject(), QStringLiteral("x"));
    item.Delete(DELETE_PERMANENTLY);
    QCOMPARE(MessageFiles(m_root).size(), 1);
    // After Delete even the id is refused. This differs from a file removed from outside, where an
    // item already parsed goes on answering.
    QVERIFY(Raises([&] { item.GetEntryId(); }));
    QVERIFY(Raises([&] { item.GetSubject(); }));
    QVERIFY(Raises([&] { item.Save(); }));
    QVERIFY(Raises([&] { item.Delete(DELETE_PERMANENTLY); }));
    QVERIFY(items.Find(CRdoItemsRef::EntryIdQuery(QStringLiteral("1.del.host"))).IsNull());
    QVERIFY(Raises([&] { items.Item(2).Delete(5); }));
    QCOMPARE(MessageFiles(m_root).size(), 1);
}

// The trashDir column is the directory on disk; through the interface the folder is called Trash
// in both layouts.
void TestRdoMail::deleteToDeletedItems_data()
{
    QTest::addColumn<ELayout>("layout");
    QTest::addColumn<QString>("trashDir");
    QTest::newRow("maildir++") << ELayout::PlusPlus << QStringLiteral(".Trash");
    QTest::newRow("nested") << ELayout::Nested << QStringLiteral("Trash");
}

void TestRdoMail::deleteToDeletedItems()
{
    QFETCH(ELayout, layout);
    QFETCH(QString, trashDir);
    MakeStore(m_root, layout);
    const QString work = FolderDir(m_root, layout, QStringLiteral("Work"));
    PutMessage(work, "1.trash.host", Mail("to trash"), kFileTime, "S");
    OpenStore(layout);
    const CRdoMailRef item = OnlyItem(QStringLiteral("Work"));
    item.Delete(DELETE_TO_DELETED_ITEMS);
    // The message is moved: it must be gone from Work as well as present in the trash.
    QVERIFY(MessageFiles(work).isEmpty());
    const QStringList inTrash = MessageFiles(m_root + QLatin1Char('/') + trashDir);
    QCOMPARE(inTrash.size(), 1);
    QCOMPARE(ReadFile(inTrash.first()), Mail("to trash"));
    // The object does not follow the message to its new place; the item there has to be fetched
    // anew.
    QVERIFY(Raises([&] { item.GetSubject(); }));

    // Deleting to Deleted Items from Deleted Items leaves the item there.
    const CRdoMailRef trashed = OnlyItem(QStringLiteral("Trash"));
    // The S flag has moved along with the message.
    QVERIFY(!trashed.GetUnread());
    trashed.Delete(DELETE_TO_DELETED_ITEMS);
    QCOMPARE(MessageFiles(m_root + QLatin1Char('/') + trashDir).size(), 1);
}

void TestRdoMail::copyIntoFolder_data()
{
    // Borrows the layout rows; the trashDir column comes with them and is not fetched by the copy
    // test.
    deleteToDeletedItems_data();
}

void TestRdoMail::copyIntoFolder()
{
    QFETCH(ELayout, layout);
    MakeStore(m_root, layout);
    const QString inbox = FolderDir(m_root, layout, QString());
    const QString original = PutMessage(inbox, "1.copy.host", kRich, kFileTime, "S");
    OpenStore(layout);
    const CRdoFolderRef target = FolderAt(m_store, QStringLiteral("Work/Projects"));
    const CRdoMailRef item = OnlyItem();
    item.CopyTo(target);
    // Copied twice on purpose: the second copy must get a name of its own and not overwrite the
    // first.
    item.CopyTo(target);
    target.Save();

    // The original keeps its path, so neither its flags nor its name changed.
    QCOMPARE(MessageFiles(inbox), QStringList{original});
    QCOMPARE(ReadFile(original), kRich);
    const QStringList copies = MessageFiles(FolderDir(m_root, layout, QStringLiteral("Work/Projects")));
    QCOMPARE(copies.size(), 2);
    for (const QString& copy : copies)
        QCOMPARE(ReadFile(copy), kRich);
    const CRdoItemsRef items = target.GetItems();
    QCOMPARE(items.GetCount(), 2);
    // Ids have to differ between the copies and from the original, or a query by id could not tell
    // them apart.
    QVERIFY(items.Item(1).GetEntryId() != items.Item(2).GetEntryId());
    QVERIFY(items.Item(1).GetEntryId() != item.GetEntryId());
    QVERIFY(!items.Item(1).GetUnread());
    // The copy holds the same bytes, so its received time comes from the same Received: line.
    QCOMPARE(items.Item(1).GetReceivedTime(), item.GetReceivedTime());
}

void TestRdoMail::copyAcrossStores()
{
    const QString other = m_dir->filePath(QStringLiteral("other"));
    MakeStore(m_root, ELayout::PlusPlus);
    MakeStore(other, ELayout::Nested);
    PutMessage(m_root, "1.across.host", kRich, kFileTime, "FS");
    UseProfile(m_dir->path(), {{QStringLiteral("Personal"), m_root, QString()},
                               {QStringLiteral("Other"), other, QString()}});
    m_session = Logon();
    m_store = m_session.GetStores().Item(1);
    // Stores are numbered in the order of the profile, so this is Other.
    const CRdoFolderRef target = FolderAt(m_session.GetStores().Item(2), QStringLiteral("Sent"));
    OnlyItem().CopyTo(target);
    const QStringList copies = MessageFiles(FolderDir(other, ELayout::Nested, QStringLiteral("Sent")));
    QCOMPARE(copies.size(), 1);
    QCOMPARE(ReadFile(copies.first()), kRich);
    // Flags survive the copy although source and target use different layouts.
    QVERIFY2(copies.first().endsWith(QStringLiteral(":2,FS")), qPrintable(copies.first()));
    QCOMPARE(MessageFiles(m_root).size(), 1);
}

void TestRdoMail::copyNeedsAFolder()
{
    MakeStore(m_root, ELayout::PlusPlus);
    PutMessage(m_root, "1.x.host", Mail("x"));
    OpenStore();
    const CRdoMailRef item = OnlyItem();
    // CopyTo accepts only a folder reference, so InvokeMethod is used to pass what it would not
    // let through: a store, a folder name and null.
    QVERIFY(Raises([&] { item.InvokeMethod(DISPID_MAIL_COPY_TO, {Variant(m_store.GetDispatch())}); }));
    QVERIFY(Raises([&] { item.InvokeMethod(DISPID_MAIL_COPY_TO, {QStringLiteral("Work")}); }));
    QVERIFY(Raises([&] { item.InvokeMethod(DISPID_MAIL_COPY_TO, {Variant::Null()}); }));
    // The reference is taken first, because after the removal the path would no longer lead to a
    // folder.
    const CRdoFolderRef sent = FolderAt(m_store, QStringLiteral("Sent"));
    QVERIFY(QDir(FolderDir(m_root, ELayout::PlusPlus, QStringLiteral("Sent"))).removeRecursively());
    QVERIFY(Raises([&] { item.CopyTo(sent); }));
    // None of the refused copies removed the original or left a second file in the Inbox.
    QCOMPARE(MessageFiles(m_root).size(), 1);
}

QTEST_GUILESS_MAIN(TestRdoMail)
#include "tst_rdomail.moc"
