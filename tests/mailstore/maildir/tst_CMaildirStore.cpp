#include "MaildirTestTree.h"

#include "mailstore/maildir/CMaildirStore.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace MaildirTestTree;

namespace
{
// The folder tree as text: "Name[id]{children}" for each child of the root, separated by spaces.
QString Dump(CStoreBackend& store, const QString& folderId)
{
    QStringList parts;
    for (const QString& child : store.ChildFolderIds(folderId))
    {
        if (store.ParentFolderId(child) != folderId || !store.FolderExists(child))
            return QStringLiteral("<bad parent or existence of %1>").arg(child);
        QString text = store.FolderName(child) + QLatin1Char('[') + child + QLatin1Char(']');
        const QString below = Dump(store, child);
        if (!below.isEmpty())
            text += QLatin1Char('{') + below + QLatin1Char('}');
        parts.append(text);
    }
    return parts.join(QLatin1Char(' '));
}

QStringList Ids(const QList<ST_BACKEND_MESSAGE>& messages)
{
    QStringList ids;
    for (const ST_BACKEND_MESSAGE& m : messages)
        ids.append(m.Id);
    ids.sort();
    return ids;
}
} // namespace

class tst_CMaildirStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folderTree_data()
    {
        QTest::addColumn<QStringList>("maildirs"); // "" is the root
        QTest::addColumn<QStringList>("plainDirs");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("tree");

        QTest::newRow("maildir++")
            << QStringList{"", ".Sent", ".Entw&APw-rfe", ".Entw&APw-rfe.Alt", ".Archive.2020", ".INBOX.Sub",
                           ".bad&name", ".Trash"}
            << QStringList{".notmuch/xapian", ".Empty"} << int(CMaildirStore::ELayout::MaildirPlusPlus)
            << QStringLiteral("Inbox[.]{Sub[.INBOX.Sub]} Archive[.Archive]{2020[.Archive.2020]} bad&name[.bad&name] "
                              "Entwürfe[.Entw&APw-rfe]{Alt[.Entw&APw-rfe.Alt]} Sent[.Sent] Trash[.Trash]");
        QTest::newRow("nested, root is the inbox")
            << QStringList{"", "Sent", "Archive", "Archive/2020", "Group/Leaf", "Ünïcode", ".hidden/.inner"}
            << QStringList{"junk/deeper", "cur/odd", ".notmuch/xapian"} << int(CMaildirStore::ELayout::Nested)
            << QStringLiteral("Inbox[.] Archive[Archive]{2020[Archive/2020]} Group[Group]{Leaf[Group/Leaf]} "
                              "Sent[Sent] Ünïcode[Ünïcode]");
        QTest::newRow("nested, inbox below the root")
            << QStringList{"INBOX", "INBOX/Sub", "Work", "Entw&APw-rfe"} << QStringList{}
            << int(CMaildirStore::ELayout::Nested)
            << QStringLiteral("Inbox[INBOX]{Sub[INBOX/Sub]} Entw&APw-rfe[Entw&APw-rfe] Work[Work]");
    }
    void folderTree()
    {
        QFETCH(QStringList, maildirs);
        QFETCH(QStringList, plainDirs);
        QFETCH(int, layout);
        QFETCH(QString, tree);
        QTemporaryDir dir;
        for (const QString& m : maildirs)
            QVERIFY(MakeMaildir(dir.path() + QLatin1Char('/') + m));
        for (const QString& p : plainDirs)
            QVERIFY(QDir().mkpath(dir.path() + QLatin1Char('/') + p));

        CMaildirStore store(QStringLiteral("Personal"), dir.path());
        QCOMPARE(int(store.Layout()), layout);
        QCOMPARE(store.FolderName(store.RootFolderId()), QStringLiteral("Personal"));
        QCOMPARE(store.ParentFolderId(store.RootFolderId()), QString());
        QCOMPARE(Dump(store, store.RootFolderId()), tree);

        // Naming the layout in the profile gives the same tree.
        CMaildirStore named(QStringLiteral("Personal"), dir.path(), CMaildirStore::ELayout(layout));
        QCOMPARE(Dump(named, named.RootFolderId()), tree);
    }

    // Ids from outside (a task file, a query) never reach beyond the store.
    void hostileFolderIds_data()
    {
        QTest::addColumn<QString>("id");
        for (const char* id : {"", "..", "../x", "/etc", "Sent/../..", "./cur", "Sent\n", ".Sent/..", "..Sent",
                               "Sent/cur", "tmp"})
            QTest::newRow(QByteArray(id).toPercentEncoding().constData()) << QString::fromLatin1(id);
    }
    void hostileFolderIds()
    {
        QFETCH(QString, id);
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        QVERIFY(MakeMaildir(dir.path() + QStringLiteral("/Sent")));
        QVERIFY(MakeMaildir(dir.path() + QStringLiteral("/.Sent")));
        for (auto layout : {CMaildirStore::ELayout::MaildirPlusPlus, CMaildirStore::ELayout::Nested})
        {
            CMaildirStore store(QStringLiteral("S"), dir.path(), layout);
            QVERIFY(!store.FolderExists(id));
            QVERIFY_THROWS_EXCEPTION(CStoreError, store.ListMessages(id));
            QVERIFY_THROWS_EXCEPTION(CStoreError, store.AddMessage(id, "x", false, false));
        }
    }

    void storeIdIsStable()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path() + QStringLiteral("/a")));
        QVERIFY(MakeMaildir(dir.path() + QStringLiteral("/b")));
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/a"), dir.path() + QStringLiteral("/link")));
        const QString id = CMaildirStore(QStringLiteral("A"), dir.path() + QStringLiteral("/a")).StoreId();
        QVERIFY(!id.contains(QLatin1Char('\n')) && !id.contains(QLatin1Char('\r')) && !id.isEmpty());
        QCOMPARE(CMaildirStore(QStringLiteral("Other name"), dir.path() + QStringLiteral("/a/")).StoreId(), id);
        QCOMPARE(CMaildirStore(QStringLiteral("A"), dir.path() + QStringLiteral("/link")).StoreId(), id);
        QVERIFY(CMaildirStore(QStringLiteral("A"), dir.path() + QStringLiteral("/b")).StoreId() != id);
        QVERIFY_THROWS_EXCEPTION(CStoreError, CMaildirStore(QStringLiteral("A"), dir.path() + QStringLiteral("/no")));
    }

    void createFolder_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id"); // empty: refused
        const int pp = int(CMaildirStore::ELayout::MaildirPlusPlus);
        const int nested = int(CMaildirStore::ELayout::Nested);
        QTest::newRow("++ top") << pp << "/" << QStringLiteral("Entwürfe") << ".Entw&APw-rfe";
        QTest::newRow("++ child") << pp << ".Sent" << "2024" << ".Sent.2024";
        QTest::newRow("++ below inbox") << pp << "." << "Dups" << ".INBOX.Dups";
        QTest::newRow("++ ampersand") << pp << "/" << "R&D" << ".R&-D";
        QTest::newRow("++ existing") << pp << "/" << "Sent" << ".Sent";
        QTest::newRow("++ dot") << pp << "/" << "a.b" << "";
        QTest::newRow("nested top") << nested << "/" << QStringLiteral("Entwürfe") << QStringLiteral("Entwürfe");
        QTest::newRow("nested child") << nested << "Sent" << "2024" << "Sent/2024";
        QTest::newRow("nested dot inside") << nested << "/" << "a.b" << "a.b";
        QTest::newRow("nested hidden") << nested << "/" << ".hidden" << "";
        QTest::newRow("nested cur") << nested << "Sent" << "cur" << "";
        QTest::newRow("nested below root inbox") << nested << "." << "Dups" << "";
        for (int layout : {pp, nested})
        {
            const QByteArray tag = layout == pp ? "++ " : "nested ";
            QTest::newRow(tag + "empty") << layout << "/" << "" << "";
            QTest::newRow(tag + "dot") << layout << "/" << "." << "";
            QTest::newRow(tag + "dotdot") << layout << "/" << ".." << "";
            QTest::newRow(tag + "slash") << layout << "/" << "a/b" << "";
            QTest::newRow(tag + "nul") << layout << "/" << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "";
            QTest::newRow(tag + "line feed") << layout << "/" << "a\nb" << "";
            QTest::newRow(tag + "missing parent") << layout << (layout == pp ? ".Nope" : "Nope") << "x" << "";
        }
    }
    void createFolder()
    {
        QFETCH(int, layout);
        QFETCH(QString, parent);
        QFETCH(QString, name);
        QFETCH(QString, id);
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        QVERIFY(MakeMaildir(dir.path() + (layout == int(CMaildirStore::ELayout::Nested) ? "/Sent" : "/.Sent")));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout(layout));
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
        if (id.isEmpty())
        {
            QVERIFY_THROWS_EXCEPTION(CStoreError, store.CreateFolder(parent, name));
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
            return;
        }
        QCOMPARE(store.CreateFolder(parent, name), id);
        QVERIFY(store.FolderExists(id));
        QCOMPARE(store.FolderName(id), name);
        QCOMPARE(store.ParentFolderId(id), parent);
        QVERIFY(store.ChildFolderIds(parent).contains(id));
        for (const char* sub : {"cur", "new", "tmp"})
            QVERIFY(QFileInfo(dir.path() + QLatin1Char('/') + id + QLatin1Char('/') + QLatin1String(sub)).isDir());
        // A fresh look at the disk finds it under the same id.
        CMaildirStore again(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout(layout));
        QVERIFY(again.ChildFolderIds(parent).contains(id));
        QCOMPARE(again.FolderName(id), name);
    }

    void deletedItemsFolder_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("expected"); // the folder name found or made
        const int pp = int(CMaildirStore::ELayout::MaildirPlusPlus);
        const int nested = int(CMaildirStore::ELayout::Nested);
        QTest::newRow("++ created") << pp << QStringList{".Sent"} << "Trash";
        QTest::newRow("++ deleted items") << pp << QStringList{".Deleted Items"} << "Deleted Items";
        QTest::newRow("++ trash wins") << pp << QStringList{".Deleted Messages", ".Trash"} << "Trash";
        QTest::newRow("nested created") << nested << QStringList{"Sent"} << "Trash";
        QTest::newRow("nested deleted messages") << nested << QStringList{"Deleted Messages"} << "Deleted Messages";
        QTest::newRow("nested lower case") << nested << QStringList{"trash"} << "trash";
    }
    void deletedItemsFolder()
    {
        QFETCH(int, layout);
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        for (const QString& f : folders)
            QVERIFY(MakeMaildir(dir.path() + QLatin1Char('/') + f));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout(layout));
        const bool exists = expected != QLatin1String("Trash") || folders.join(',').contains(QLatin1String("Trash"));
        const QString found = store.DeletedItemsFolderId(false);
        QCOMPARE(found.isEmpty(), !exists);
        const QString made = store.DeletedItemsFolderId(true);
        QCOMPARE(store.FolderName(made), expected);
        QCOMPARE(store.ParentFolderId(made), store.RootFolderId());
        QCOMPARE(store.DeletedItemsFolderId(false), made);
        const QString id = store.AddMessage(made, SampleMessage("t"), true, false);
        QCOMPARE(Ids(store.ListMessages(made)), QStringList{id});
    }

    // Real folders hold odd files: none of them may break a listing.
    void listingSurvivesOddFiles()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        const QString cur = dir.path() + QStringLiteral("/cur/");
        const QString nw = dir.path() + QStringLiteral("/new/");
        QVERIFY(WriteFile(cur + "1000.a.host:2,FS", SampleMessage("seen flagged"), 1700000000));
        QVERIFY(WriteFile(cur + "1001.b.host:2,", SampleMessage("plain")));
        QVERIFY(WriteFile(nw + "1002.c.host", SampleMessage("new")));
        QVERIFY(WriteFile(cur + "1003.d.host,S=1234,W=1300:2,Sa", SampleMessage("sized")));
        QVERIFY(WriteFile(cur + "1004.empty:2,", QByteArray()));
        QVERIFY(WriteFile(cur + QString::fromUtf8("1005.\xC3\xA9t\xC3\xA9:2,S"), SampleMessage("utf8 name")));
        QVERIFY(WriteFile(cur + ".hidden", "x"));
        QVERIFY(WriteFile(cur + ":2,S", "no unique part"));
        QVERIFY(QDir().mkdir(cur + "adirectory"));
        QVERIFY(QFile::link(cur + "nowhere", cur + "dangling:2,"));
        const QByteArray rawName = QFile::encodeName(cur) + "1006.\xff\xfe:2,";
        {
            FILE* f = ::fopen(rawName.constData(), "w");
            QVERIFY(f);
            ::fputs(SampleMessage("latin1 name").constData(), f);
            ::fclose(f);
        }

        CMaildirStore store(QStringLiteral("S"), dir.path());
        const QList<ST_BACKEND_MESSAGE> messages = store.ListMessages(QStringLiteral("."));
        QCOMPARE(messages.size(), 7);
        QMap<QString, ST_BACKEND_MESSAGE> byId;
        for (const ST_BACKEND_MESSAGE& m : messages)
            byId.insert(m.Id, m);
        QVERIFY(byId.value("1000.a.host").Seen && byId.value("1000.a.host").Flagged);
        QCOMPARE(byId.value("1000.a.host").FileTime.toSecsSinceEpoch(), 1700000000);
        QCOMPARE(byId.value("1000.a.host").Size, qint64(SampleMessage("seen flagged").size()));
        QVERIFY(!byId.value("1001.b.host").Seen && !byId.value("1001.b.host").Flagged);
        QVERIFY(byId.contains("1002.c.host"));
        QVERIFY(byId.value("1003.d.host").Seen);
        QCOMPARE(byId.value("1004.empty").Size, qint64(0));
        QVERIFY(byId.contains(QString::fromUtf8("1005.\xC3\xA9t\xC3\xA9")));

        // Every listed message reads by its id, the odd ones included.
        for (const ST_BACKEND_MESSAGE& m : messages)
        {
            QCOMPARE(store.ReadMessage(QStringLiteral("."), m.Id).size(), m.Size);
            QCOMPARE(store.MessageInfo(QStringLiteral("."), m.Id).Size, m.Size);
        }
        QCOMPARE(store.ReadMessage(QStringLiteral("."), QStringLiteral("1004.empty")), QByteArray());
        QCOMPARE(store.ReadHeaderBlock(QStringLiteral("."), QStringLiteral("1004.empty")), QByteArray());
        QCOMPARE(store.ReadMessage(QStringLiteral("."), QStringLiteral("1003.d.host")), SampleMessage("sized"));
        // QTemporaryDir cannot remove a name that is not UTF-8.
        QCOMPARE(::unlink(rawName.constData()), 0);
    }

    void readHeaderBlock_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("lf") << QByteArray("A: 1\nB: 2\n\nbody\n") << QByteArray("A: 1\nB: 2\n");
        QTest::newRow("crlf") << QByteArray("A: 1\r\n\r\nbody") << QByteArray("A: 1\r\n");
        QTest::newRow("headers only") << QByteArray("A: 1\nB: 2") << QByteArray("A: 1\nB: 2");
        QTest::newRow("no headers") << QByteArray("\nbody") << QByteArray();
        const QByteArray longHeader = "X-Long: " + QByteArray(100000, 'x') + "\n";
        QTest::newRow("long header across reads") << longHeader + "\n" + QByteArray(1000, 'b') << longHeader;
        QTest::newRow("enormous line is cut") << QByteArray(3 * 1024 * 1024, 'y') << QByteArray(1024 * 1024, 'y');
    }
    void readHeaderBlock()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, header);
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        CMaildirStore store(QStringLiteral("S"), dir.path());
        const QString id = store.AddMessage(QStringLiteral("."), message, false, false);
        QCOMPARE(store.ReadHeaderBlock(QStringLiteral("."), id), header);
    }

    // An id survives flag changes, header rewrites, other programs' renames and a re-open.
    void idsAreStable()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        const QString inbox = QStringLiteral(".");
        QVERIFY(WriteFile(dir.path() + "/new/1700000000.M1P2.host,S=10,W=11", Fixture("received.eml"), 1700000000));
        CMaildirStore store(QStringLiteral("S"), dir.path());
        const QString id = store.ListMessages(inbox).first().Id;
        QCOMPARE(id, QStringLiteral("1700000000.M1P2.host"));

        store.SetFlags(inbox, id, true, false);
        QCOMPARE(Names(dir.path(), "new"), QStringList());
        QCOMPARE(Names(dir.path(), "cur"), QStringList{"1700000000.M1P2.host,S=10,W=11:2,S"});
        store.SetFlags(inbox, id, true, true);
        QCOMPARE(Names(dir.path(), "cur"), QStringList{"1700000000.M1P2.host,S=10,W=11:2,FS"});
        QVERIFY(store.MessageInfo(inbox, id).Flagged);

        // The size fields in the name follow the new content; the id and the stored time stay.
        store.SetHeaders(inbox, id, {{"X-Message-Flag", "This message is duplicate"}});
        const QByteArray rewritten = store.ReadMessage(inbox, id);
        const int lf = rewritten.count('\n');
        QCOMPARE(Names(dir.path(), "cur"),
                 QStringList{QStringLiteral("1700000000.M1P2.host,S=%1,W=%2:2,FS")
                                 .arg(rewritten.size())
                                 .arg(rewritten.size() + lf)});
        QCOMPARE(store.MessageInfo(inbox, id).FileTime.toSecsSinceEpoch(), 1700000000);
        QVERIFY(rewritten.contains("X-Message-Flag: This message is duplicate\n"));

        // Another program renames the file behind our back.
        const QString current = dir.path() + "/cur/" + Names(dir.path(), "cur").first();
        QVERIFY(QFile::rename(current, dir.path() + "/cur/1700000000.M1P2.host,S=99:2,FRS"));
        QCOMPARE(store.ReadMessage(inbox, id), rewritten);
        store.SetFlags(inbox, id, false, true);
        QCOMPARE(Names(dir.path(), "cur"), QStringList{"1700000000.M1P2.host,S=99:2,FR"});

        CMaildirStore reopened(QStringLiteral("S"), dir.path());
        QCOMPARE(Ids(reopened.ListMessages(inbox)), QStringList{id});
        QCOMPARE(reopened.ReadMessage(inbox, id), rewritten);
        QCOMPARE(Names(dir.path(), "tmp"), QStringList());
    }

    // The whole file is checked: only the changed header line differs, for both line endings.
    void setHeadersKeepsEveryOtherByte_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray crlf = Fixture("plain-ascii.eml");
        const QByteArray lf = Fixture("received.eml");
        QVERIFY(crlf.contains("\r\n") && lf.contains("\n ") && !lf.contains('\r'));
        const qsizetype crlfEnd = crlf.indexOf("\r\n\r\n") + 2;
        const qsizetype lfEnd = lf.indexOf("\n\n") + 1;
        QTest::newRow("crlf, added") << crlf << QByteArray("X-Message-Flag") << QByteArray("dup")
                                     << crlf.left(crlfEnd) + "X-Message-Flag: dup\r\n" + crlf.mid(crlfEnd);
        QTest::newRow("lf folded, added") << lf << QByteArray("Expiry-Date") << QByteArray("Tue, 2 Jan 2024 00:00:00 +0000")
                                          << lf.left(lfEnd) + "Expiry-Date: Tue, 2 Jan 2024 00:00:00 +0000\n" + lf.mid(lfEnd);
        QByteArray replaced = lf;
        const qsizetype first = lf.indexOf("Received:");
        const qsizetype second = lf.indexOf("\nReceived:", first) + 1;
        replaced.replace(first, second - first, "Received: x\n");
        const qsizetype third = replaced.indexOf("\nReceived:", first) + 1;
        replaced.remove(third, replaced.indexOf('\n', third) + 1 - third);
        const qsizetype fourth = replaced.indexOf("\nReceived:", first) + 1;
        replaced.remove(fourth, replaced.indexOf('\n', fourth) + 1 - fourth);
        QTest::newRow("lf folded, replaced") << lf << QByteArray("Received") << QByteArray("x") << replaced;
    }
    void setHeadersKeepsEveryOtherByte()
    {
        QFETCH(QByteArray, original);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        CMaildirStore store(QStringLiteral("S"), dir.path());
        const QString id = store.AddMessage(QStringLiteral("."), original, true, false);
        store.SetHeaders(QStringLiteral("."), id, {{name, value}});
        QCOMPARE(Names(dir.path(), "cur").size(), 1);
        QCOMPARE(ReadFile(dir.path() + "/cur/" + Names(dir.path(), "cur").first()), expected);
        QCOMPARE(Names(dir.path(), "tmp"), QStringList());
        // Setting the same value again writes nothing.
        const QString name1 = Names(dir.path(), "cur").first();
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(dir.path() + "/cur/" + name1).constData(), &before), 0);
        store.SetHeaders(QStringLiteral("."), id, {{name, value}});
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(dir.path() + "/cur/" + name1).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        // A value that would inject a header line is refused before anything is written.
        QVERIFY_THROWS_EXCEPTION(CStoreError,
                                 store.SetHeaders(QStringLiteral("."), id, {{name, "a\r\nBcc: eve@example.org"}}));
        QCOMPARE(ReadFile(dir.path() + "/cur/" + name1), expected);
    }

    void copyMoveDelete_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("maildir++") << int(CMaildirStore::ELayout::MaildirPlusPlus);
        QTest::newRow("nested") << int(CMaildirStore::ELayout::Nested);
    }
    void copyMoveDelete()
    {
        QFETCH(int, layout);
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout(layout));
        const QString inbox = QStringLiteral(".");
        const QString target = store.CreateFolder(store.RootFolderId(), QStringLiteral("Dups"));
        const QByteArray a = SampleMessage("a", "\r\n");
        const QByteArray b = SampleMessage("b");
        const QString idA = store.AddMessage(inbox, a, true, true);
        const QString idB = store.AddMessage(inbox, b, false, false);
        QStringList both{idA, idB};
        both.sort();
        QCOMPARE(Ids(store.ListMessages(inbox)), both);

        const QString copy = store.CopyMessage(inbox, idA, target);
        QVERIFY(copy != idA);
        QCOMPARE(store.ReadMessage(target, copy), a);
        QCOMPARE(store.ReadMessage(inbox, idA), a);
        const ST_BACKEND_MESSAGE copied = store.MessageInfo(target, copy);
        QVERIFY(copied.Seen && copied.Flagged);

        // Within one file system a move is a rename: the id travels with the file.
        const QString moved = store.MoveMessage(inbox, idB, target);
        QCOMPARE(moved, idB);
        QCOMPARE(store.ReadMessage(target, moved), b);
        QCOMPARE(Ids(store.ListMessages(inbox)), QStringList{idA});
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.ReadMessage(inbox, idB));

        // Moving back a message whose id the target already holds gives it a new name, never a clash.
        const QString again = store.CopyMessage(target, moved, inbox);
        QCOMPARE(store.MoveMessage(inbox, again, target) == moved, false);
        QCOMPARE(store.ListMessages(target).size(), 3);

        store.DeleteMessage(target, copy);
        QCOMPARE(store.ListMessages(target).size(), 2);
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.DeleteMessage(target, copy));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.CopyMessage(inbox, idA, QStringLiteral("Nope")));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.MoveMessage(inbox, idA, store.RootFolderId()));
        QCOMPARE(store.ReadMessage(inbox, idA), a);
        const QMap<QString, QByteArray> files = MessageFiles(dir.path());
        QCOMPARE(files.size(), 3);
    }

    // A message removed or renamed by another program fails alone; the rest of the folder works.
    void vanishingMessages()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        const QString inbox = QStringLiteral(".");
        CMaildirStore store(QStringLiteral("S"), dir.path());
        const QString keep = store.AddMessage(inbox, SampleMessage("keep"), false, false);
        const QString gone = store.AddMessage(inbox, SampleMessage("gone"), false, false);
        QCOMPARE(store.ListMessages(inbox).size(), 2);
        QVERIFY(QFile::remove(dir.path() + "/cur/" + gone + ":2,"));

        QVERIFY_THROWS_EXCEPTION(CStoreError, store.ReadMessage(inbox, gone));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.ReadHeaderBlock(inbox, gone));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.MessageInfo(inbox, gone));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.SetFlags(inbox, gone, true, false));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.SetHeaders(inbox, gone, {{"X-A", "b"}}));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.CopyMessage(inbox, gone, inbox));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.DeleteMessage(inbox, gone));
        for (const char* bad : {"", "../cur/x", "a/b"})
            QVERIFY_THROWS_EXCEPTION(CStoreError, store.ReadMessage(inbox, QString::fromLatin1(bad)));
        QCOMPARE(store.ReadMessage(inbox, keep), SampleMessage("keep"));
        QCOMPARE(Ids(store.ListMessages(inbox)), QStringList{keep});
        QCOMPARE(MessageFiles(dir.path()).size(), 1);
    }

    // A folder on another file system: the move copies durably, then removes the original.
    void moveAcrossFileSystems()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        CScratchMount far(dir.path() + QStringLiteral("/Far"));
        if (!far.IsMounted())
            QSKIP("needs the right to mount a file system");
        QVERIFY(MakeMaildir(dir.path() + QStringLiteral("/Far")));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        QVERIFY(store.FolderExists(QStringLiteral("Far")));
        QVERIFY(WriteFile(dir.path() + "/cur/1600000000.x.host:2,S", SampleMessage("far"), 1600000000));
        const QString id = store.MoveMessage(QStringLiteral("."), QStringLiteral("1600000000.x.host"),
                                             QStringLiteral("Far"));
        QCOMPARE(store.ReadMessage(QStringLiteral("Far"), id), SampleMessage("far"));
        QCOMPARE(store.MessageInfo(QStringLiteral("Far"), id).FileTime.toSecsSinceEpoch(), 1600000000);
        QVERIFY(store.MessageInfo(QStringLiteral("Far"), id).Seen);
        QCOMPARE(store.ListMessages(QStringLiteral(".")).size(), 0);
        QCOMPARE(Names(dir.path(), "cur"), QStringList());
    }
};

QTEST_APPLESS_MAIN(tst_CMaildirStore)
#include "tst_CMaildirStore.moc"
