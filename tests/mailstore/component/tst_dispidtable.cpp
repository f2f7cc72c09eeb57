// Every row of the component's call table, made with the literal member numbers and argument
// values the engine uses, through a plain driver: a wrong number in the shared table shows here.

#include "MaildirFixture.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace MaildirFixture;

// One test slot drives the component from logon to logoff over a temporary Maildir++ store holding
// two messages. Each driver comes out of an earlier result: the session gives the stores, a store
// its folders, the inbox its items, an item its attachments. The steps share that session and the
// files on disk, so their order matters: the reads expect the untouched tree, the edits then
// rename a message file, and the deletions at the end empty the inbox.
class TestDispIdTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyRowAnswers();
};

// A failed QVERIFY or QCOMPARE returns from the slot, so the rows below it do not run until it
// passes.
void TestDispIdTable::everyRowAnswers()
{
    // Declared first and so destroyed last: the drivers below are released before the directory is
    // removed.
    QTemporaryDir dir;
    const QString storeDir = dir.filePath(QStringLiteral("store"));
    MakeStore(storeDir, ELayout::PlusPlus);
    // The first "body" line stands before the first boundary and is only MIME preamble; the text
    // part repeats it. The newline before a boundary belongs to the boundary, so the attachment is
    // "abc", 3 bytes.
    const QByteArray raw =
        Mail("table", "body\n", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n") +
        "--b\nContent-Type: text/plain\n\nbody\n--b\nContent-Type: text/plain\n"
        "Content-Disposition: attachment; filename=a.txt\n\nabc\n--b--\n";
    PutMessage(storeDir, "1.table.host", raw);
    PutMessage(storeDir, "2.table.host", Mail("other"));
    // The empty layout leaves the layout line out of the profile, yet the folders must still come
    // out as the Maildir++ tree.
    UseProfile(dir.path(), {{QStringLiteral("Personal"), storeDir, QString()}});

    using K = EInvokeKind;
    const auto get = [](const CDispatchDriver& d, DispId id, const QList<Variant>& args = {})
    { return d.InvokeHelper(id, K::PropertyGet, args); };
    const auto call = [](const CDispatchDriver& d, DispId id, const QList<Variant>& args = {})
    { return d.InvokeHelper(id, K::Method, args); };
    const auto put = [](const CDispatchDriver& d, DispId id, const Variant& v)
    { d.InvokeHelper(id, K::PropertyPut, {v}); };
    // Uses qFatal because QVERIFY's bare return does not fit a lambda that returns a driver.
    const auto object = [](const Variant& v)
    {
        if (v.GetType() != Variant::VT_DISPATCH)
            qFatal("expected an object, got %s", qPrintable(Variant::TypeName(v.GetType())));
        return CDispatchDriver(v.ToDispatch());
    };

    CDispatchDriver session;
    QVERIFY(session.CreateDispatch(QStringLiteral("Redemption.RDOSession")));
    CDispatchDriver utils;
    QVERIFY(utils.CreateDispatch(QStringLiteral("Redemption.MAPIUtils")));
    call(session, 4, {QString(), 0, 0, 1, 0, 0});
    put(session, 0x6002002B, 0);
    // Journalling needs a run in progress: an unknown run id is refused.
    QVERIFY(Raises([&] { put(session, 0x61000020, QStringLiteral("no-such-run")); }));
    QCOMPARE(get(session, 2).GetType(), Variant::VT_BOOL);
    QVERIFY(get(session, 2).ToBool());

    const CDispatchDriver stores = object(get(session, 6));
    QCOMPARE(get(stores, 2).ToI4(), 1);
    // Positions start at 1, as they do for items and attachments below.
    const CDispatchDriver store = object(call(stores, 0, {1}));
    QCOMPARE(get(store, 10).ToText(), QStringLiteral("Personal"));
    const QString storeId = get(store, 9).ToText();
    QCOMPARE(get(object(call(session, 11, {storeId, 16})), 10).ToText(), QStringLiteral("Personal"));
    QVERIFY(call(session, 11, {QStringLiteral("nope"), 16}).IsNull());

    const CDispatchDriver root = object(get(store, 104));
    // Null because MakeStore makes no trash folder; the same call finds one after the first
    // deletion.
    QVERIFY(call(store, 105, {3}).IsNull());
    const CDispatchDriver folders = object(get(root, 18));
    // Inbox, Sent and Work; Work/Projects lies below Work and is not counted.
    QCOMPARE(get(folders, 1).ToI4(), 3);
    const CDispatchDriver inbox = object(call(folders, 5));
    // The walk keeps its position in the collection: one first call and two next calls use up the
    // three folders, and another gives null. Duplicates is added only afterwards, so it cannot
    // upset this count.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(call(folders, 7).GetType(), Variant::VT_DISPATCH);
    QVERIFY(call(folders, 7).IsNull());
    const CDispatchDriver added =
        object(call(folders, 4, {QStringLiteral("Duplicates"), QStringLiteral("IPF.Note")}));
    QCOMPARE(get(added, 0).ToText(), QStringLiteral("Duplicates"));

    QCOMPARE(get(inbox, 0).ToText(), QStringLiteral("Inbox"));
    QCOMPARE(get(inbox, 0x60040001).ToText(), QStringLiteral("\\\\Personal\\Inbox"));
    QCOMPARE(get(inbox, 7).ToText(), QStringLiteral("IPF.Note"));
    const QString folderId = get(inbox, 9).ToText();
    QCOMPARE(get(inbox, 12).ToText(), storeId);
    QCOMPARE(get(object(call(store, 8, {folderId, 16})), 0).ToText(), QStringLiteral("Inbox"));
    QCOMPARE(get(object(call(store, 8, {folderId, 0x210})), 0).ToText(), QStringLiteral("Inbox"));
    QVERIFY(call(store, 8, {QStringLiteral("nope"), 16}).IsNull());

    const CDispatchDriver items = object(get(inbox, 17));
    QCOMPARE(get(items, 1).ToI4(), 2);
    // Orders the items by subject, "other" before "table", which makes 1.table.host item 2; by
    // file name it would be item 1.
    call(items, 0x60020011, {QStringLiteral("http://schemas.quorvel.example/proptag/0x0037001F"), 0});
    const CDispatchDriver item = object(call(items, 9, {2}));
    QCOMPARE(get(item, 201).ToText(), QStringLiteral("1.table.host"));
    // The id is the file name without its ":2," flags, so it still fits after a flag change
    // renames the file.
    QCOMPARE(get(object(call(items, 0x6002000E,
                             {QStringLiteral("Select * from Folder where \"EntryID\" = '1.table.host'")})),
                 0)
                 .ToText(),
             QStringLiteral("table"));
    QVERIFY(
        call(items, 0x6002000E, {QStringLiteral("Select * from Folder where \"EntryID\" = 'x'")}).IsNull());

    QCOMPARE(get(item, 0).ToText(), QStringLiteral("table"));
    QCOMPARE(get(item, 30).ToText(), QStringLiteral("IPM.Note"));
    QCOMPARE(get(item, 50).ToText(), QStringLiteral("ann@example.org"));
    QCOMPARE(get(item, 52).ToText(), QStringLiteral("Ann Example"));
    QCOMPARE(get(item, 64).ToText(), QStringLiteral("Bob"));
    QVERIFY(get(item, 11).ToText().startsWith(QStringLiteral("body")));
    // Mail builds the id from the subject in hex: "table" is 74 61 62 6c 65.
    QCOMPARE(get(item, 3, {QStringLiteral("urn:schemas:mailheader:message-id")}).ToText(),
             QStringLiteral("<7461626c65@example.org>"));
    QCOMPARE(get(item, 3, {QStringLiteral("http://schemas.quorvel.example/proptag/0x0E1D001F")}).ToText(),
             QStringLiteral("table"));
    QVERIFY(get(item, 3, {QStringLiteral("http://schemas.quorvel.example/proptag/0x007D001F")})
                .ToText()
                .startsWith(QStringLiteral("From: Ann Example")));
    QCOMPARE(get(item, 41).GetType(), Variant::VT_DATE);
    QCOMPARE(get(item, 18).GetType(), Variant::VT_DATE);
    QCOMPARE(get(item, 62).ToI4(), raw.size());
    QCOMPARE(get(item, 65).GetType(), Variant::VT_BOOL);
    // The path contains the flags, so this has to come before the edits that rename the file. The
    // canonical form allows for a temporary folder reached through a symbolic link.
    QCOMPARE(get(item, 0x61000006).ToText(),
             QFileInfo(storeDir + QStringLiteral("/cur/1.table.host:2,S")).canonicalFilePath());

    const CDispatchDriver attachments = object(get(item, 73));
    QCOMPARE(get(attachments, 80).ToI4(), 1);
    const CDispatchDriver attachment = object(call(attachments, 0, {1}));
    QCOMPARE(get(attachment, 103).ToText(), QStringLiteral("a.txt"));
    QCOMPARE(get(attachment, 14).ToI4(), 3);
    QCOMPARE(get(attachment, 9).ToI4(), 1);
    call(attachment, 11, {dir.filePath(QStringLiteral("ppww.dd"))});
    QCOMPARE(ReadFile(dir.filePath(QStringLiteral("ppww.dd"))), QByteArray("abc"));

    put(item, 24, QStringLiteral("This message is duplicate"));
    put(item, 21, COleDateTime::GetCurrentTime());
    put(item, 23, 2);
    call(item, 0x6003009A, {true});
    call(item, 6);
    QVERIFY(!get(item, 65).ToBool());
    QCOMPARE(get(item, 23).ToI4(), 2);
    QVERIFY(!get(item, 0x61000004).ToBool());
    // Takes effect without another call of member 6: the file name must already have gone from
    // ":2,S" to ":2,FRS", its flags in ASCII order.
    put(item, 0x61000004, true);
    QVERIFY(get(item, 0x61000004).ToBool());
    QCOMPARE(MessageFiles(storeDir).filter(QStringLiteral(":2,FRS")).size(), 1);
    call(item, 5, {Variant(added.GetDispatch())});
    call(added, 6);
    QCOMPARE(MessageFiles(storeDir + QStringLiteral("/.Duplicates")).size(), 1);
    // With 1 the message goes to the trash folder, which now exists.
    call(item, 55, {1});
    QCOMPARE(get(object(call(store, 105, {3})), 0).ToText(), QStringLiteral("Trash"));
    // "other" sorts first, so position 1 is right whether or not the collection still lists the
    // deleted message.
    const CDispatchDriver other = object(call(items, 9, {1}));
    call(other, 55, {0});
    QCOMPARE(MessageFiles(storeDir).size(), 0);

    call(store, 6);
    call(root, 6);
    call(session, 18);
    QVERIFY(!get(session, 2).ToBool());
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDispIdTable)
#include "tst_dispidtable.moc"
