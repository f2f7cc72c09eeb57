/*
 * Exercises CMaildirStore against real directories: folder trees in both layouts, listing and
 * reading, flag and header changes, copies, moves, deletions and the claim for changes. A typical
 * test builds a Maildir in a QTemporaryDir, acts through the store, then compares the store's
 * answers and the files on disk. Several tests change files behind the store's back between two
 * calls, so the order of listing, outside change and next call is what they test. Refusals are
 * expected as CStoreError, often with a Tree snapshot showing that nothing was altered. Dump,
 * Tree, FileWith and Ids turn folders and listings into plain comparable values.
 */
#include "MaildirTestTree.h"

#include "mailstore/maildir/CMaildirStore.h"

#include "mailstore/backend/CMessageSource.h"
#include "mailstore/backend/CStoreError.h"
#include "mailstore/backend/CStoreLock.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        // Every child must name this folder as its parent and be known to exist. If not, the
        // marker text takes the place of the tree, and the comparison in the calling test shows
        // which id is at odds.
        if (store.ParentFolderId(child) != folderId || !store.FolderExists(child))
            return QStringLiteral("<bad parent or existence of %1>").arg(child);
        QString text = store.FolderName(child) + QLatin1Char('[') + child + QLatin1Char(']');
        // The recursion ends only because the store reports no folder as lying below itself;
        // linksAreNoFolders puts this to the test with links that point upwards.
        const QString below = Dump(store, child);
        if (!below.isEmpty())
            text += QLatin1Char('{') + below + QLatin1Char('}');
        parts.append(text);
    }
    return parts.join(QLatin1Char(' '));
}

// Every path below root with its kind ("l" link, "d" directory, "p" FIFO, "f" file and content), sorted.
QStringList Tree(const QString& root)
{
    QStringList entries;
    // Hidden brings in the dot folders of Maildir++, System the FIFOs and dangling links. Without
    // FollowSymlinks the walk goes round no loop of links and stays below root.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // The file type comes from lstat, so a link is recorded as a link whatever it points to.
        // ReadFile is reached only for what is neither link, directory nor FIFO: reading through a
        // link would record foreign content, and opening a FIFO could block.
        const QString kind = S_ISLNK(st.st_mode)   ? QStringLiteral("l")
                             : S_ISDIR(st.st_mode) ? QStringLiteral("d")
                             : S_ISFIFO(st.st_mode)
                                 ? QStringLiteral("p")
                                 : QStringLiteral("f ") + QString::fromLatin1(ReadFile(path).toHex());
        entries.append(QDir(root).relativeFilePath(path) + QLatin1Char(' ') + kind);
    }
    // QDirIterator promises no order, so two snapshots of the same tree compare equal only after
    // sorting.
    entries.sort();
    return entries;
}

// The message file of a folder's cur/ or new/ whose content is data, or an empty text.
QString FileWith(const QString& folderDir, const QByteArray& data)
{
    // cur/ is searched before new/ and the first match is returned, so callers give each message
    // content of its own. Finding a file by its content works even after the store has renamed it.
    for (const char* sub : {"cur", "new"})
    {
        for (const QString& name : Names(folderDir, sub))
        {
            const QString path = folderDir + QLatin1Char('/') + QLatin1String(sub) + QLatin1Char('/') + name;
            if (ReadFile(path) == data)
                return path;
        }
    }
    return QString();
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

        // Dots split the directory name into levels. .Archive has no directory of its own and
        // appears only as the parent of .Archive.2020, while .INBOX.Sub goes below the inbox.
        // Entw&APw-rfe is modified UTF-7 for Entwürfe; &name is no valid sequence and stays as it
        // is. .Empty and .notmuch lack the Maildir subdirectories and are left out.
        QTest::newRow("maildir++")
            << QStringList{"",           ".Sent",     ".Entw&APw-rfe", ".Entw&APw-rfe.Alt", ".Archive.2020",
                           ".INBOX.Sub", ".bad&name", ".Trash"}
            << QStringList{".notmuch/xapian", ".Empty"} << int(CMaildirStore::ELayout::MaildirPlusPlus)
            << QStringLiteral(
                   "Inbox[.]{Sub[.INBOX.Sub]} Archive[.Archive]{2020[.Archive.2020]} bad&name[.bad&name] "
                   "Entwürfe[.Entw&APw-rfe]{Alt[.Entw&APw-rfe.Alt]} Sent[.Sent] Trash[.Trash]");
        // Group is no Maildir itself but is listed because Leaf below it is one. junk/deeper leads
        // to no Maildir, so neither part appears; cur/odd lies inside a message directory, and
        // names with a leading dot are skipped even though .hidden/.inner is a Maildir.
        QTest::newRow("nested, root is the inbox")
            << QStringList{"", "Sent", "Archive", "Archive/2020", "Group/Leaf", "Ünïcode", ".hidden/.inner"}
            << QStringList{"junk/deeper", "cur/odd", ".notmuch/xapian"} << int(CMaildirStore::ELayout::Nested)
            << QStringLiteral("Inbox[.] Archive[Archive]{2020[Archive/2020]} Group[Group]{Leaf[Group/Leaf]} "
                              "Sent[Sent] Ünïcode[Ünïcode]");
        // The root is no Maildir here, so INBOX takes the place of the inbox and the other folders
        // stay on the top level. Names are plain directory names in this layout: Entw&APw-rfe is
        // not decoded.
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

        // No layout is passed, so the constructor has to detect it from the directories made
        // above; they must therefore exist before the store object does.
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
        // Some of these ids name real directories, such as tmp and Sent/cur, and others would
        // reach one once .. is resolved, so checking that the path exists is not enough. The row
        // name is percent-encoded to keep slashes and the line feed out of it.
        for (const char* id : {"", "..", "../x", "/etc", "Sent/../..", "./cur", "Sent\n", ".Sent/..",
                               "..Sent", "Sent/cur", "tmp"})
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
        // The id has to come from the directory the path finally leads to: a trailing slash, a
        // link and another display name all give the same id, while the sibling b gives a
        // different one.
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/a"), dir.path() + QStringLiteral("/link")));
        const QString id = CMaildirStore(QStringLiteral("A"), dir.path() + QStringLiteral("/a")).StoreId();
        QVERIFY(!id.contains(QLatin1Char('\n')) && !id.contains(QLatin1Char('\r')) && !id.isEmpty());
        QCOMPARE(CMaildirStore(QStringLiteral("Other name"), dir.path() + QStringLiteral("/a/")).StoreId(),
                 id);
        QCOMPARE(CMaildirStore(QStringLiteral("A"), dir.path() + QStringLiteral("/link")).StoreId(), id);
        QVERIFY(CMaildirStore(QStringLiteral("A"), dir.path() + QStringLiteral("/b")).StoreId() != id);
        // A store whose directory does not exist is refused in the constructor, so no half-usable
        // object comes about.
        QVERIFY_THROWS_EXCEPTION(CStoreError,
                                 CMaildirStore(QStringLiteral("A"), dir.path() + QStringLiteral("/no")));
    }

    // Each row gives a parent id, a display name and the id expected back. The parent / is the
    // root of the store and . is the inbox; an empty id stands for a refusal.
    void createFolder_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id"); // empty: refused
        const int pp = int(CMaildirStore::ELayout::MaildirPlusPlus);
        const int nested = int(CMaildirStore::ELayout::Nested);
        QTest::newRow("++ top") << pp << "/" << QStringLiteral("Entwürfe") << ".Entw&APw-rfe";
        QTest::newRow("++ child") << pp << ".Sent"
                                  << "2024"
                                  << ".Sent.2024";
        // The inbox is the root directory, whose own name gives no prefix, so a child of . is
        // stored as .INBOX.Dups. folderTree reads the same form back as a child of the inbox.
        QTest::newRow("++ below inbox") << pp << "."
                                        << "Dups"
                                        << ".INBOX.Dups";
        // Modified UTF-7 starts a shifted run with &, so a plain ampersand has to be written as
        // &-.
        QTest::newRow("++ ampersand") << pp << "/"
                                      << "R&D"
                                      << ".R&-D";
        QTest::newRow("++ existing") << pp << "/"
                                     << "Sent"
                                     << ".Sent";
        // The dot separates levels in Maildir++, so a.b would turn into folder b below a. The
        // nested layout uses the slash instead and accepts the same name further down.
        QTest::newRow("++ dot") << pp << "/"
                                << "a.b"
                                << "";
        QTest::newRow("nested top") << nested << "/" << QStringLiteral("Entwürfe")
                                    << QStringLiteral("Entwürfe");
        QTest::newRow("nested child") << nested << "Sent"
                                      << "2024"
                                      << "Sent/2024";
        QTest::newRow("nested dot inside") << nested << "/"
                                           << "a.b"
                                           << "a.b";
        QTest::newRow("nested hidden") << nested << "/"
                                       << ".hidden"
                                       << "";
        QTest::newRow("nested cur") << nested << "Sent"
                                    << "cur"
                                    << "";
        // In the nested layout this inbox is the root directory itself, so Dups below the inbox
        // and Dups on the top level would be the same directory. The request is refused.
        QTest::newRow("nested below root inbox") << nested << "."
                                                 << "Dups"
                                                 << "";
        for (int layout : {pp, nested})
        {
            const QByteArray tag = layout == pp ? "++ " : "nested ";
            QTest::newRow(tag + "empty") << layout << "/"
                                         << ""
                                         << "";
            QTest::newRow(tag + "dot") << layout << "/"
                                       << "."
                                       << "";
            QTest::newRow(tag + "dotdot") << layout << "/"
                                          << ".."
                                          << "";
            QTest::newRow(tag + "slash") << layout << "/"
                                         << "a/b"
                                         << "";
            QTest::newRow(tag + "nul")
                << layout << "/" << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "";
            QTest::newRow(tag + "line feed") << layout << "/"
                                             << "a\nb"
                                             << "";
            QTest::newRow(tag + "missing parent") << layout << (layout == pp ? ".Nope" : "Nope") << "x"
                                                  << "";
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
        QVERIFY(
            MakeMaildir(dir.path() + (layout == int(CMaildirStore::ELayout::Nested) ? "/Sent" : "/.Sent")));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout(layout));
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
        // The check alone says the same as the creation, and makes nothing.
        QCOMPARE(store.FolderNameRefusal(parent, name).isEmpty(), !id.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
        if (id.isEmpty())
        {
            QVERIFY_THROWS_EXCEPTION(CStoreError, store.CreateFolder(parent, name));
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
            return;
        }
        QCOMPARE(store.CreateFolder(parent, name), id);
        QCOMPARE(store.FolderNameRefusal(parent, name), QString());
        QVERIFY(store.FolderExists(id));
        QCOMPARE(store.FolderName(id), name);
        QCOMPARE(store.ParentFolderId(id), parent);
        QVERIFY(store.ChildFolderIds(parent).contains(id));
        for (const char* sub : {"cur", "new", "tmp"})
            QVERIFY(QFileInfo(dir.path() + QLatin1Char('/') + id + QLatin1Char('/') + QLatin1String(sub))
                        .isDir());
        // A fresh look at the disk finds it under the same id.
        CMaildirStore again(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout(layout));
        QVERIFY(again.ChildFolderIds(parent).contains(id));
        QCOMPARE(again.FolderName(id), name);
    }

    void deleteFolder_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("content"); // what the folder holds: a path below it, or nothing
        QTest::addColumn<bool>("removed");
        const int pp = int(CMaildirStore::ELayout::MaildirPlusPlus);
        const int nested = int(CMaildirStore::ELayout::Nested);
        QTest::newRow("++ empty") << pp << ".Dups"
                                  << "" << true;
        // The removal depends on what is left in the folder. An index file such as dovecot-uidlist
        // goes with it, but a file such as notes.txt in a later row blocks the removal, as does a
        // message in cur/, new/ or tmp/.
        QTest::newRow("++ index files of a mail program") << pp << ".Dups"
                                                          << "dovecot-uidlist" << true;
        QTest::newRow("++ a message") << pp << ".Dups"
                                      << "cur/1.a.host:2,S" << false;
        QTest::newRow("++ a new message") << pp << ".Dups"
                                          << "new/1.a.host" << false;
        QTest::newRow("++ a message being delivered") << pp << ".Dups"
                                                      << "tmp/1.a.host" << false;
        QTest::newRow("++ a file of its own") << pp << ".Dups"
                                              << "notes.txt" << false;
        // Sub-folders of Maildir++ are siblings on disk. The path .Dups/../.Dups.Old/ lands beside
        // .Dups, so the folder's own directory looks empty and only the other name shows that
        // something hangs below it.
        QTest::newRow("++ a sub-folder") << pp << ".Dups"
                                         << "../.Dups.Old/" << false;
        QTest::newRow("++ inbox") << pp << "."
                                  << "" << false;
        QTest::newRow("nested empty") << nested << "Dups"
                                      << "" << true;
        QTest::newRow("nested a message") << nested << "Dups"
                                          << "cur/1.a.host:2,S" << false;
        QTest::newRow("nested a sub-folder") << nested << "Dups"
                                             << "Old/" << false;
    }
    void deleteFolder()
    {
        QFETCH(int, layout);
        QFETCH(QString, folder);
        QFETCH(QString, content);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        if (folder != QLatin1String("."))
            QVERIFY(MakeMaildir(dir.path() + QLatin1Char('/') + folder));
        const QString path = dir.path() + QLatin1Char('/') + folder + QLatin1Char('/') + content;
        // A trailing slash marks a folder. QFileInfo::path cuts the text from the last slash on,
        // so Dups/Old/ becomes Dups/Old before the Maildir is made there.
        if (content.endsWith(QLatin1Char('/')))
            QVERIFY(MakeMaildir(QFileInfo(path).path()));
        else if (!content.isEmpty())
            QVERIFY(WriteFile(path, SampleMessage("Mine")));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout(layout));
        // Tree records the content of the files too, so a refusal that had already removed or
        // altered part of the folder is noticed.
        const QStringList before = Tree(dir.path());
        if (!removed)
        {
            QVERIFY_THROWS_EXCEPTION(CStoreError, store.DeleteFolder(folder));
            QCOMPARE(Tree(dir.path()), before);
            QVERIFY(store.FolderExists(folder));
            return;
        }
        store.DeleteFolder(folder);
        QVERIFY(!store.FolderExists(folder));
        QVERIFY(!QFileInfo::exists(dir.path() + QLatin1Char('/') + folder));
        QVERIFY(!store.ChildFolderIds(store.RootFolderId()).contains(folder));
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
        QTest::newRow("nested deleted messages")
            << nested << QStringList{"Deleted Messages"} << "Deleted Messages";
        // The existing trash is taken over with its own spelling instead of a second folder Trash
        // being made beside it.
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
        // True unless the row expects a Trash that has to be created. The comparison minds case,
        // so the row with trash counts as existing by its first half, while for .Trash the joined
        // list contains the word.
        const bool exists =
            expected != QLatin1String("Trash") || folders.join(',').contains(QLatin1String("Trash"));
        // The argument says whether the folder may be made. With false the answer is empty as long
        // as none exists, so this call has to come before the one with true.
        const QString found = store.DeletedItemsFolderId(false);
        QCOMPARE(found.isEmpty(), !exists);
        const QString made = store.DeletedItemsFolderId(true);
        QCOMPARE(store.FolderName(made), expected);
        QCOMPARE(store.ParentFolderId(made), store.RootFolderId());
        QCOMPARE(store.DeletedItemsFolderId(false), made);
        const QString id = store.AddMessage(made, SampleMessage("t"), true, false);
        QCOMPARE(Ids(store.ListMessages(made)), QStringList{id});
    }

    // A folder of many thousand files is listed on several threads: every file is there once, with its
    // own size and time, and what is no message stays out.
    void largeFolderListsEveryFile()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        const QString cur = dir.path() + QStringLiteral("/cur/");
        constexpr int kFiles = 9001;
        // Size and time both depend on the number: file 100 gets 1 + 100 % 97 = 4 bytes and the
        // time 1700000100. If results of different threads were mixed up, a message would carry
        // the wrong pair.
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(WriteFile(cur + QStringLiteral("%1.big.host:2,S").arg(i), QByteArray(1 + i % 97, 'x'),
                              1700000000 + i));
        QVERIFY(QDir().mkdir(cur + "adirectory"));
        // The link points to a message that is listed on its own, so counting it would give 9002
        // entries.
        QVERIFY(QFile::link(cur + "17.big.host:2,S", cur + "link.big.host:2,S"));

        CMaildirStore store(QStringLiteral("S"), dir.path());
        const QList<ST_BACKEND_MESSAGE> messages = store.ListMessages(QStringLiteral("."));
        QCOMPARE(messages.size(), kFiles);
        QSet<QString> seen;
        for (const ST_BACKEND_MESSAGE& m : messages)
        {
            // The number in front of the first dot leads back to the file written for it, so
            // 100.big.host gives i = 100. The set catches a file listed twice; together with the
            // total of 9001 this means that no file is missing.
            bool number = false;
            const int i = m.Id.section(QLatin1Char('.'), 0, 0).toInt(&number);
            QVERIFY2(number && m.Id == QStringLiteral("%1.big.host").arg(i), qPrintable(m.Id));
            QVERIFY(!seen.contains(m.Id));
            seen.insert(m.Id);
            QCOMPARE(m.Size, qint64(1 + i % 97));
            QCOMPARE(m.FileTime.toSecsSinceEpoch(), qint64(1700000000 + i));
            QVERIFY(m.Seen);
        }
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
        // The size fields after the comma belong to the name but not to the id, and the extra flag
        // a does not hide the S before it.
        QVERIFY(WriteFile(cur + "1003.d.host,S=1234,W=1300:2,Sa", SampleMessage("sized")));
        QVERIFY(WriteFile(cur + "1004.empty:2,", QByteArray()));
        QVERIFY(WriteFile(cur + QString::fromUtf8("1005.\xC3\xA9t\xC3\xA9:2,S"), SampleMessage("utf8 name")));
        // A name starting with a dot is no message, and neither is one that consists of the flag
        // part alone, since nothing is left to serve as its id.
        QVERIFY(WriteFile(cur + ".hidden", "x"));
        QVERIFY(WriteFile(cur + ":2,S", "no unique part"));
        QVERIFY(QDir().mkdir(cur + "adirectory"));
        QVERIFY(QFile::link(cur + "nowhere", cur + "dangling:2,"));
        // The name contains bytes that are not UTF-8. It is built as raw bytes and opened with
        // fopen because a QString could not carry them unchanged.
        const QByteArray rawName = QFile::encodeName(cur) + "1006.\xff\xfe:2,";
        {
            FILE* f = ::fopen(rawName.constData(), "w");
            QVERIFY(f);
            ::fputs(SampleMessage("latin1 name").constData(), f);
            ::fclose(f);
        }

        CMaildirStore store(QStringLiteral("S"), dir.path());
        const QList<ST_BACKEND_MESSAGE> messages = store.ListMessages(QStringLiteral("."));
        // Seven of the entries count, those numbered 1000 to 1006. Left out are .hidden, the bare
        // :2,S, the directory and the dangling link.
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
            // The id of the file with the non-UTF-8 name is not spelled out in this test; taking
            // it from the listing is what shows that it leads back to its file.
            QCOMPARE(store.ReadMessage(QStringLiteral("."), m.Id).size(), m.Size);
            QCOMPARE(store.MessageInfo(QStringLiteral("."), m.Id).Size, m.Size);
        }
        QCOMPARE(store.ReadMessage(QStringLiteral("."), QStringLiteral("1004.empty")), QByteArray());
        QCOMPARE(store.ReadHeaderBlock(QStringLiteral("."), QStringLiteral("1004.empty")), QByteArray());
        QCOMPARE(store.ReadMessage(QStringLiteral("."), QStringLiteral("1003.d.host")),
                 SampleMessage("sized"));
        // QTemporaryDir cannot remove a name that is not UTF-8.
        QCOMPARE(::unlink(rawName.constData()), 0);
    }

    void readHeaderBlock_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("header");
        // The block includes the line end of the last header but not the blank line after it. A
        // message without a blank line is header to its end, and one that starts with a blank line
        // has none.
        QTest::newRow("lf") << QByteArray("A: 1\nB: 2\n\nbody\n") << QByteArray("A: 1\nB: 2\n");
        QTest::newRow("crlf") << QByteArray("A: 1\r\n\r\nbody") << QByteArray("A: 1\r\n");
        QTest::newRow("headers only") << QByteArray("A: 1\nB: 2") << QByteArray("A: 1\nB: 2");
        QTest::newRow("no headers") << QByteArray("\nbody") << QByteArray();
        const QByteArray longHeader = "X-Long: " + QByteArray(100000, 'x') + "\n";
        QTest::newRow("long header across reads") << longHeader + "\n" + QByteArray(1000, 'b') << longHeader;
        // There is no line end in 3 MiB, so the search for the blank line has to be bounded: the
        // block stops at 1 MiB, or 1048576 bytes.
        QTest::newRow("enormous line is cut")
            << QByteArray(3 * 1024 * 1024, 'y') << QByteArray(1024 * 1024, 'y');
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
    // A reader made from a listing keeps reading the files it was made for while the store itself
    // changes and lists the folder again, on any number of threads.
    void sourceOutlivesTheStoresChanges()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        const QString inbox = QStringLiteral(".");
        const QByteArray a = "Subject: a\n\nfirst\n";
        const QByteArray b = "Subject: b\n\nsecond\n";
        const QByteArray c = "Subject: c\n\nthird\n";
        QVERIFY(WriteFile(dir.path() + "/cur/1700000001.M1P1.host:2,", a, 1700000001));
        QVERIFY(WriteFile(dir.path() + "/cur/1700000002.M2P2.host:2,", b, 1700000002));
        QVERIFY(WriteFile(dir.path() + "/cur/1700000003.M3P3.host:2,", c, 1700000003));
        CMaildirStore store(QStringLiteral("S"), dir.path());
        QStringList ids;
        for (const ST_BACKEND_MESSAGE& message : store.ListMessages(inbox))
            ids.append(message.Id);
        ids.sort();
        // An id the store does not know still takes a place in the source, so positions match the
        // list passed in: Count is 4 and entry 3 is marked as not present.
        ids.append(QStringLiteral("1700000009.M9P9.host")); // never listed
        const std::shared_ptr<const CMessageSource> source = store.MessageSource(inbox, ids);
        QCOMPARE(source->Count(), 4);

        // The store renames one file, another program removes one, and the folder is listed again.
        store.SetFlags(inbox, ids[0], true, false);
        QVERIFY(QFile::remove(dir.path() + "/cur/1700000002.M2P2.host:2,"));
        QCOMPARE(store.ListMessages(inbox).size(), 2);

        QCOMPARE(source->At(2).Listed.Id, ids[2]);
        QVERIFY(source->At(2).Present);
        QCOMPARE(source->At(2).Size, qint64(c.size()));
        QCOMPARE(source->At(3).Listed.Id, ids[3]);
        QVERIFY(!source->At(3).Present);
        QCOMPARE(source->Read(2), c);
        // Message 0 still exists under its id, but the file name the reader was made with is gone,
        // so reading it fails in the same way as the removed entry 1 and the unknown entry 3. The
        // untouched entry 2 reads normally.
        for (qsizetype gone : {0, 1, 3})
            QVERIFY_THROWS_EXCEPTION(CStoreError, source->Read(gone));
    }

    void idsAreStable()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        const QString inbox = QStringLiteral(".");
        // The file starts out in new/ without a flag part, as a delivery leaves it. Its id is the
        // name up to the first comma, without the S and W fields, which do change later.
        QVERIFY(WriteFile(dir.path() + "/new/1700000000.M1P2.host,S=10,W=11", Fixture("received.eml"),
                          1700000000));
        CMaildirStore store(QStringLiteral("S"), dir.path());
        const QString id = store.ListMessages(inbox).first().Id;
        QCOMPARE(id, QStringLiteral("1700000000.M1P2.host"));

        store.SetFlags(inbox, id, true, false);
        // Setting a flag moves the message from new/ to cur/, where the name gets its :2, part.
        // Both flags together are written in alphabetical order, as FS.
        QCOMPARE(Names(dir.path(), "new"), QStringList());
        QCOMPARE(Names(dir.path(), "cur"), QStringList{"1700000000.M1P2.host,S=10,W=11:2,S"});
        store.SetFlags(inbox, id, true, true);
        QCOMPARE(Names(dir.path(), "cur"), QStringList{"1700000000.M1P2.host,S=10,W=11:2,FS"});
        QVERIFY(store.MessageInfo(inbox, id).Flagged);

        // The size fields in the name follow the new content; the id and the stored time stay.
        store.SetHeaders(inbox, id, {{"X-Message-Flag", "This message is duplicate"}});
        const QByteArray rewritten = store.ReadMessage(inbox, id);
        // S is the size in bytes and W the size with each line end counted as CRLF. The fixture
        // has bare line feeds, so every one adds a byte: 500 bytes in 20 lines would give
        // S=500,W=520.
        const int lf = rewritten.count('\n');
        QCOMPARE(Names(dir.path(), "cur"), QStringList{QStringLiteral("1700000000.M1P2.host,S=%1,W=%2:2,FS")
                                                           .arg(rewritten.size())
                                                           .arg(rewritten.size() + lf)});
        QCOMPARE(store.MessageInfo(inbox, id).FileTime.toSecsSinceEpoch(), 1700000000);
        QVERIFY(rewritten.contains("X-Message-Flag: This message is duplicate\n"));

        // Another program renames the file behind our back.
        const QString current = dir.path() + "/cur/" + Names(dir.path(), "cur").first();
        // The new name has another size field, no W field and an added R. The store finds the file
        // again by its id, and the flag change below takes away S, keeps the R it has no argument
        // for and leaves S=99 alone.
        QVERIFY(QFile::rename(current, dir.path() + "/cur/1700000000.M1P2.host,S=99:2,FRS"));
        QCOMPARE(store.ReadMessage(inbox, id), rewritten);
        store.SetFlags(inbox, id, false, true);
        QCOMPARE(Names(dir.path(), "cur"), QStringList{"1700000000.M1P2.host,S=99:2,FR"});

        CMaildirStore reopened(QStringLiteral("S"), dir.path());
        // The reopened store has no memory of the earlier object, so the id it reports must come
        // from what is on disk.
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
        // These checks guard the fixtures: one must use CRLF, the other bare line feeds and at
        // least one line that begins with a blank. Otherwise the rows would no longer cover what
        // their names say.
        QVERIFY(crlf.contains("\r\n") && lf.contains("\n ") && !lf.contains('\r'));
        // Both offsets point just behind the line end of the last header, before the blank line:
        // for CRLF the match begins at that line end, so 2 is added, for LF 1. New headers are
        // expected exactly there.
        const qsizetype crlfEnd = crlf.indexOf("\r\n\r\n") + 2;
        const qsizetype lfEnd = lf.indexOf("\n\n") + 1;
        QTest::newRow("crlf, added") << crlf << QByteArray("X-Message-Flag") << QByteArray("dup")
                                     << crlf.left(crlfEnd) + "X-Message-Flag: dup\r\n" + crlf.mid(crlfEnd);
        QTest::newRow("lf folded, added")
            << lf << QByteArray("Expiry-Date") << QByteArray("Tue, 2 Jan 2024 00:00:00 +0000")
            << lf.left(lfEnd) + "Expiry-Date: Tue, 2 Jan 2024 00:00:00 +0000\n" + lf.mid(lfEnd);
        // The expected text is built by hand: the first Received field is replaced in its place
        // and the two after it are removed. Positions are searched anew in the edited copy,
        // because each edit moves everything behind it.
        QByteArray replaced = lf;
        const qsizetype first = lf.indexOf("Received:");
        // Taking everything up to the start of the second field removes the folded lines of the
        // first one along with it.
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
        // An unchanged inode number shows that no new file was put in place of the old one.
        QCOMPARE(after.st_ino, before.st_ino);
        // A value that would inject a header line is refused before anything is written.
        QVERIFY_THROWS_EXCEPTION(
            CStoreError, store.SetHeaders(QStringLiteral("."), id, {{name, "a\r\nBcc: eve@example.org"}}));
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
        // A copy is a message in its own right: it has the content and flags of the original but a
        // new id.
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
        // The root of the store is a parent of folders, not a folder of messages, so it is refused
        // as a target. The next line checks that the failed copy and move left the original in
        // place.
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
        // The file is removed without the store's knowledge after a listing, so the id is still
        // known when the calls below arrive. The name ends in :2, because AddMessage files even an
        // unread message in cur/ with an empty flag list.
        QVERIFY(QFile::remove(dir.path() + "/cur/" + gone + ":2,"));

        QVERIFY_THROWS_EXCEPTION(CStoreError, store.ReadMessage(inbox, gone));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.ReadHeaderBlock(inbox, gone));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.MessageInfo(inbox, gone));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.SetFlags(inbox, gone, true, false));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.SetHeaders(inbox, gone, {{"X-A", "b"}}));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.CopyMessage(inbox, gone, inbox));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.DeleteMessage(inbox, gone));
        // Ids that are empty or contain a slash cannot name a message and have to fail like a
        // vanished one rather than be joined to a path.
        for (const char* bad : {"", "../cur/x", "a/b"})
            QVERIFY_THROWS_EXCEPTION(CStoreError, store.ReadMessage(inbox, QString::fromLatin1(bad)));
        QCOMPARE(store.ReadMessage(inbox, keep), SampleMessage("keep"));
        QCOMPARE(Ids(store.ListMessages(inbox)), QStringList{keep});
        QCOMPARE(MessageFiles(dir.path()).size(), 1);
    }

    // Links, FIFOs and directories in a mail folder are no messages: never listed, read or changed,
    // and acting on the real messages beside them leaves them as they are.
    void nonRegularFilesAreNoMessages_data()
    {
        QTest::addColumn<QString>("entry"); // relative to the inbox
        QTest::addColumn<QString>("kind");  // "link:<target>", "fifo" or "dir"
        QTest::newRow("link to a message of the folder") << "cur/2000.link.host:2,S"
                                                         << "link:1000.a.host:2,S";
        // A relative link is resolved from the directory it lies in, so from new/ the way to the
        // message leads through ../cur/.
        QTest::newRow("link in new to a message") << "new/2000.link.host"
                                                  << "link:../cur/1000.a.host:2,S";
        QTest::newRow("link out of the store") << "new/2001.out.host"
                                               << "link:OUTSIDE";
        QTest::newRow("fifo") << "cur/2002.fifo.host:2,"
                              << "fifo";
        QTest::newRow("directory named like a message") << "cur/2003.dir.host:2,S"
                                                        << "dir";
    }
    void nonRegularFilesAreNoMessages()
    {
        QFETCH(QString, entry);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString root = dir.path() + QStringLiteral("/store");
        QVERIFY(MakeMaildir(root));
        QVERIFY(MakeMaildir(root + QStringLiteral("/Sent")));
        const QString secret = outside.path() + QStringLiteral("/secret");
        QVERIFY(WriteFile(secret, "From: x\n\nnot mail of this store\n"));
        QVERIFY(WriteFile(root + "/cur/1000.a.host:2,S", SampleMessage("a"), 1600000000));
        const QString path = root + QLatin1Char('/') + entry;
        if (kind.startsWith(QLatin1String("link:")))
            QVERIFY(QFile::link(kind == QLatin1String("link:OUTSIDE") ? secret : kind.mid(5), path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(path));
        // This is the id the entry would have if it were a message: the four characters of cur/ or
        // new/ are cut and the flag part is dropped, so cur/2000.link.host:2,S gives
        // 2000.link.host.
        const QString oddId = entry.mid(4).section(QLatin1Char(':'), 0, 0);

        CMaildirStore store(QStringLiteral("S"), root, CMaildirStore::ELayout::Nested);
        const QString inbox = QStringLiteral(".");
        QCOMPARE(Ids(store.ListMessages(inbox)), QStringList{QStringLiteral("1000.a.host")});
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.ReadMessage(inbox, oddId));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.SetFlags(inbox, oddId, true, true));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.SetHeaders(inbox, oddId, {{"X-Message-Flag", "dup"}}));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.CopyMessage(inbox, oddId, QStringLiteral("Sent")));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.MoveMessage(inbox, oddId, QStringLiteral("Sent")));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.DeleteMessage(inbox, oddId));
        // This is the state of the odd entry after the refused calls and before the real message
        // is changed. In the first two rows the link points to that message, and renaming,
        // rewriting and deleting it must leave the link as it is.
        const QStringList odd = Tree(root).filter(entry);
        QCOMPARE(Tree(root + QStringLiteral("/Sent")), QStringList({"cur d", "new d", "tmp d"}));

        store.SetFlags(inbox, QStringLiteral("1000.a.host"), true, true);
        store.SetHeaders(inbox, QStringLiteral("1000.a.host"), {{"X-Message-Flag", "dup"}});
        store.DeleteMessage(inbox, QStringLiteral("1000.a.host"));
        QCOMPARE(store.ListMessages(inbox).size(), 0);
        QCOMPARE(Tree(root).filter(entry), odd);
        QCOMPARE(ReadFile(secret), QByteArray("From: x\n\nnot mail of this store\n"));
    }

    // After the listing, another program puts something else under the message's name: no call may
    // read it, follow it or change it, and none may hang on a FIFO.
    void replacedMessageIsNotTouched_data()
    {
        QTest::addColumn<QString>("replacement"); // "file", "fifo", "link out", "link in"
        QTest::addColumn<QString>("operation");
        for (const char* replacement : {"file", "fifo", "link out", "link in"})
        {
            for (const char* operation :
                 {"read", "header", "info", "flags", "headers", "delete", "copy", "move"})
            {
                QTest::newRow(qPrintable(
                    QStringLiteral("%1, %2").arg(QLatin1String(replacement), QLatin1String(operation))))
                    << QString::fromLatin1(replacement) << QString::fromLatin1(operation);
            }
        }
    }
    void replacedMessageIsNotTouched()
    {
        QFETCH(QString, replacement);
        QFETCH(QString, operation);
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/store");
        QVERIFY(MakeMaildir(root));
        QVERIFY(MakeMaildir(root + QStringLiteral("/Sent")));
        const QString secret = dir.path() + QStringLiteral("/secret");
        QVERIFY(WriteFile(secret, SampleMessage("secret")));
        const QString name = root + QStringLiteral("/cur/1000.a.host:2,S");
        QVERIFY(WriteFile(name, SampleMessage("listed")));
        QVERIFY(WriteFile(root + "/cur/1001.b.host:2,S", SampleMessage("other")));
        CMaildirStore store(QStringLiteral("S"), root, CMaildirStore::ELayout::Nested);
        const QString inbox = QStringLiteral(".");
        const QString id = QStringLiteral("1000.a.host");
        // The listing binds the id to the file seen at this moment. It has to come before the
        // swap, for otherwise a regular file put in its place would simply be the message.
        QVERIFY(Ids(store.ListMessages(inbox)).contains(id));

        QVERIFY(QFile::remove(name));
        // The replacement takes over the very name of the listed message, flags included, so the
        // name alone cannot reveal the change. The new regular file is the subtle case: it could
        // be read or deleted with no technical obstacle.
        if (replacement == QLatin1String("file"))
            QVERIFY(WriteFile(name, SampleMessage("unique mail")));
        else if (replacement == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(
                replacement == QLatin1String("link out") ? secret : QStringLiteral("1001.b.host:2,S"), name));
        // Taken after the swap, so the comparison at the end covers the replacement, the second
        // message and the file outside the store.
        const QStringList before = Tree(dir.path());

        QElapsedTimer timer;
        timer.start();
        try
        {
            if (operation == QLatin1String("read"))
                store.ReadMessage(inbox, id);
            else if (operation == QLatin1String("header"))
                store.ReadHeaderBlock(inbox, id);
            else if (operation == QLatin1String("info"))
                store.MessageInfo(inbox, id);
            else if (operation == QLatin1String("flags"))
                store.SetFlags(inbox, id, false, true);
            else if (operation == QLatin1String("headers"))
                store.SetHeaders(inbox, id, {{"X-Message-Flag", "dup"}});
            else if (operation == QLatin1String("delete"))
                store.DeleteMessage(inbox, id);
            else if (operation == QLatin1String("copy"))
                store.CopyMessage(inbox, id, QStringLiteral("Sent"));
            else
                store.MoveMessage(inbox, id, QStringLiteral("Sent"));
            QFAIL("the call acted on a file that was never listed");
        }
        catch (const CStoreError& error)
        {
            // Two texts are accepted: the file counts as gone, or as changed since the listing.
            // Any other error would mean that the call failed for an unrelated reason.
            QVERIFY2(error.Message().contains(QLatin1String("is gone")) ||
                         error.Message().contains(QLatin1String("changed since it was listed")),
                     qPrintable(error.Message()));
        }
        // A plain open of a FIFO for reading waits for a writer, so the time limit is there to
        // catch a call that waited.
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(Tree(dir.path()), before);
    }

    // Two files whose names differ only in their flags (or lie in new/ and cur/) are two messages,
    // each with an id of its own that lasts; one vanishing never lets its id reach the other.
    void collidingNamesKeepTheirOwnIds()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        const QString inbox = QStringLiteral(".");
        // The three names share the part before the flags, which by itself would give all three
        // the same id 1700000000.M1P1.host. The contents differ so that the test can tell which
        // file an id leads to.
        const QMap<QString, QByteArray> files = {{"cur/1700000000.M1P1.host:2,S", SampleMessage("one")},
                                                 {"cur/1700000000.M1P1.host:2,FS", SampleMessage("two")},
                                                 {"new/1700000000.M1P1.host", SampleMessage("three")}};
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(WriteFile(dir.path() + QLatin1Char('/') + it.key(), it.value()));

        CMaildirStore store(QStringLiteral("S"), dir.path());
        QMap<QByteArray, QString> idOf; // content -> id
        for (const ST_BACKEND_MESSAGE& m : store.ListMessages(inbox))
        {
            QVERIFY(!m.Id.contains(QLatin1Char('/')) && !m.Id.contains(QLatin1Char('\n')) &&
                    !m.Id.contains(QLatin1Char('\r')) && !m.Id.contains(QChar(0)));
            idOf.insert(store.ReadMessage(inbox, m.Id), m.Id);
        }
        QCOMPARE(idOf.size(), 3);
        // The count before this one shows that the ids lead to three different contents, this one
        // that the ids themselves differ.
        QCOMPARE(QSet<QString>(idOf.cbegin(), idOf.cend()).size(), 3);
        // A new store object sees only the disk and comes to the same ids, so they do not depend
        // on anything the first object remembers.
        QCOMPARE(Ids(CMaildirStore(QStringLiteral("S"), dir.path()).ListMessages(inbox)),
                 Ids(store.ListMessages(inbox)));

        // Another program changes flags and delivers new/ to cur/: the ids stay with their files.
        QVERIFY(QFile::rename(dir.path() + "/new/1700000000.M1P1.host",
                              dir.path() + "/cur/1700000000.M1P1.host:2,R"));
        QVERIFY(QFile::rename(dir.path() + "/cur/1700000000.M1P1.host:2,S",
                              dir.path() + "/cur/1700000000.M1P1.host:2,RS"));
        // The first reader has listed the folder before the renames and must cope with outdated
        // names; the second starts on the renamed files. Only the second was made with new, hence
        // the delete at the end of the loop.
        for (CMaildirStore* reader : {&store, new CMaildirStore(QStringLiteral("S"), dir.path())})
        {
            for (auto it = idOf.cbegin(); it != idOf.cend(); ++it)
                QCOMPARE(reader->ReadMessage(inbox, it.value()), it.key());
            if (reader != &store)
                delete reader;
        }

        // Another program removes the file that holds the plain id: that id is gone, and acting on it
        // never reaches another file; the others keep their ids.
        const QString plain = QStringLiteral("1700000000.M1P1.host");
        // Read before the removal, since which of the three files holds the plain id is not fixed
        // here; the content then leads FileWith to it.
        const QByteArray lost = store.ReadMessage(inbox, plain);
        QVERIFY(QFile::remove(FileWith(dir.path(), lost)));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.DeleteMessage(inbox, plain));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.SetFlags(inbox, plain, true, true));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.ReadMessage(inbox, plain));
        // Two of three files are left: the refused deletion did not hit one of the neighbours that
        // share the name.
        QCOMPARE(MessageFiles(dir.path()).size(), 2);
        QCOMPARE(store.ListMessages(inbox).size(), 2);
        for (auto it = idOf.cbegin(); it != idOf.cend(); ++it)
        {
            if (it.key() != lost)
            {
                QCOMPARE(store.ReadMessage(inbox, it.value()), it.key());
                store.DeleteMessage(inbox, it.value());
            }
        }
        QCOMPARE(MessageFiles(dir.path()).size(), 0);
    }

    // Nothing is ever made in a folder that is not a Maildir; a missing tmp/ alone is added.
    void writesOnlyIntoMaildirs_data()
    {
        QTest::addColumn<QStringList>("dirs"); // below the root; "x/" ends in a directory
        QTest::addColumn<QString>("folder");   // the folder written to; "" for a new folder "Trash"
        QTest::addColumn<bool>("written");
        // The root is an ordinary directory here, and docs/cur.txt does not stand in for the cur/
        // that marks a Maildir. A store pointed at the wrong directory must not scatter mail
        // folders in it.
        QTest::newRow("ordinary root, new folder")
            << QStringList{"docs/", "docs/cur.txt", "notes.txt"} << "" << false;
        QTest::newRow("ordinary root, inbox") << QStringList{"docs/", "notes.txt"} << "." << false;
        QTest::newRow("only cur/") << QStringList{"cur/", "new/", "tmp/", "Half/cur/"} << "Half" << false;
        QTest::newRow("folder of folders")
            << QStringList{"cur/", "new/", "tmp/", "Group/Leaf/cur/", "Group/Leaf/new/", "Group/Leaf/tmp/"}
            << "Group" << false;
        // Here cur/ and new/ exist, which is what counts; tmp/ is added by the write. With cur/
        // alone, as in the row "only cur/", the write is refused.
        QTest::newRow("tmp/ missing")
            << QStringList{"cur/", "new/", "tmp/", "NoTmp/cur/", "NoTmp/new/"} << "NoTmp" << true;
        QTest::newRow("maildir root, new folder") << QStringList{"cur/", "new/", "tmp/"} << "" << true;
    }
    void writesOnlyIntoMaildirs()
    {
        QFETCH(QStringList, dirs);
        QFETCH(QString, folder);
        QFETCH(bool, written);
        QTemporaryDir dir;
        for (const QString& d : dirs)
        {
            if (d.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(dir.path() + QLatin1Char('/') + d));
            else
                QVERIFY(WriteFile(dir.path() + QLatin1Char('/') + d, "text"));
        }
        const QStringList before = Tree(dir.path());
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        if (!folder.isEmpty())
        {
            if (!written)
            {
                QVERIFY_THROWS_EXCEPTION(CStoreError,
                                         store.AddMessage(folder, SampleMessage("a"), false, false));
                QCOMPARE(Tree(dir.path()), before);
                return;
            }
            store.AddMessage(folder, SampleMessage("a"), false, false);
            QVERIFY(QFileInfo(dir.path() + QLatin1Char('/') + folder + QStringLiteral("/tmp")).isDir());
            return;
        }
        const QString refusal = store.FolderNameRefusal(store.RootFolderId(), QStringLiteral("Trash"));
        QCOMPARE(refusal.isEmpty(), written);
        if (written)
        {
            // DeletedItemsFolderId(true) is another way to create a folder and has to keep to the
            // same rule as CreateFolder: it works here and throws further down, where the root is
            // no Maildir.
            QVERIFY(!store.DeletedItemsFolderId(true).isEmpty());
            return;
        }
        QCOMPARE(refusal,
                 QStringLiteral("the mail folder %1 of store \"S\" is not a Maildir").arg(store.RootPath()));
        QVERIFY_THROWS_EXCEPTION(CStoreError,
                                 store.CreateFolder(store.RootFolderId(), QStringLiteral("Trash")));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.DeletedItemsFolderId(true));
        QCOMPARE(Tree(dir.path()), before);
    }

    // A folder is checked once per store object; its tmp/, removed by another program after that,
    // is made again by the next write instead of failing it.
    void tmpRemovedAfterTheFirstWrite()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        const QString inbox = QStringLiteral(".");
        const QString first = store.AddMessage(inbox, SampleMessage("a"), false, false);
        const QString tmp = dir.path() + QStringLiteral("/tmp");
        // rmdir removes only an empty directory, so this line also shows that the write before it
        // left nothing behind in tmp/.
        QVERIFY(QDir().rmdir(tmp));
        const QString second = store.AddMessage(inbox, SampleMessage("b"), false, false);
        QVERIFY(QDir().rmdir(tmp));
        // tmp/ was removed a second time, so rewriting headers has to make it again as well, not
        // only AddMessage.
        const QString rewritten = store.SetHeaders(inbox, first, {{"X-Message-Flag", "dup"}});
        QVERIFY(QFileInfo(tmp).isDir());
        QCOMPARE(store.ReadHeaderBlock(inbox, rewritten).contains("X-Message-Flag: dup"), true);
        QCOMPARE(store.ReadMessage(inbox, second), SampleMessage("b"));
        QCOMPARE(store.ListMessages(inbox).size(), 2);
    }

    // Our own leftovers in tmp/ older than 36 hours go on the first write; nothing else there does.
    void oldTmpLeftoversAreRemoved()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        // 37 hours lie beyond the limit of 36 and one hour well within it. The values old - 1 to
        // old - 4 used below only keep the names apart.
        const qint64 old = QDateTime::currentSecsSinceEpoch() - 37 * 3600;
        const qint64 fresh = QDateTime::currentSecsSinceEpoch() - 3600;
        const QString tmp = dir.path() + QStringLiteral("/tmp/");
        const auto ours = [](qint64 when)
        { return QStringLiteral("%1.M12P34Q5R1a2b.host.example.org").arg(when); };
        // Only the first of these entries meets all conditions: a name of the store's own form, a
        // time in that name older than 36 hours and a file time just as old. Each of the others
        // misses one of them or is no regular file, and has to stay.
        QVERIFY(WriteFile(tmp + ours(old), "leftover", old));
        QVERIFY(WriteFile(tmp + ours(old - 1), "touched lately", fresh));
        QVERIFY(WriteFile(tmp + ours(fresh), "a rewrite keeps an old time", old));
        QVERIFY(WriteFile(tmp + QStringLiteral("%1.12345_1.host").arg(old), "another program's", old));
        QVERIFY(WriteFile(tmp + QStringLiteral("deleting.") + ours(old - 2), "put aside", old));
        QVERIFY(QDir().mkdir(tmp + ours(old - 3)));
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/elsewhere"), tmp + ours(old - 4)));
        QStringList expected = QDir(tmp).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        expected.removeOne(ours(old));

        CMaildirStore store(QStringLiteral("S"), dir.path());
        store.ListMessages(QStringLiteral("."));
        // Listing alone clears nothing: all seven entries are still there, the six expected ones
        // plus the leftover. Only the AddMessage below starts the clean-up.
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(),
                 expected.size() + 1);
        store.AddMessage(QStringLiteral("."), SampleMessage("a"), false, false);
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), expected);
    }

    // A rewrite, a copy and a move by copy keep the file's mode; the rewrite and the move its time.
    void modeAndTimeAreKept()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        QVERIFY(MakeMaildir(dir.path() + QStringLiteral("/Sent")));
        const QString inbox = QStringLiteral(".");
        const QString id = QStringLiteral("1600000000.x.host");
        QVERIFY(WriteFile(dir.path() + "/cur/" + id + ":2,S", SampleMessage("a"), 1600000000));
        // The same id in the target is set up on purpose: it forces the later move to copy under a
        // new id instead of renaming the file.
        QVERIFY(WriteFile(dir.path() + "/Sent/cur/" + id + ":2,", SampleMessage("same id")));
        QCOMPARE(::chmod(QFile::encodeName(dir.path() + "/cur/" + id + ":2,S").constData(), 0644), 0);
        const auto modeOf = [](const QString& path)
        {
            struct stat st;
            // The mask keeps the permission bits and drops the file type. A result of -1 stands
            // for a file that cannot be examined and equals no mode.
            return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        store.SetHeaders(inbox, id, {{"X-Message-Flag", "dup"}});
        const QByteArray rewritten = store.ReadMessage(inbox, id);
        QCOMPARE(modeOf(FileWith(dir.path(), rewritten)), 0644);
        QCOMPARE(store.MessageInfo(inbox, id).FileTime.toSecsSinceEpoch(), 1600000000);

        const QString copy = store.CopyMessage(inbox, id, inbox);
        QCOMPARE(modeOf(dir.path() + "/cur/" + Names(dir.path(), "cur").filter(copy).first()), 0644);

        // The target holds the id already, so the move copies.
        const QString moved = store.MoveMessage(inbox, id, QStringLiteral("Sent"));
        QVERIFY(moved != id);
        const QString movedPath = FileWith(dir.path() + QStringLiteral("/Sent"), rewritten);
        QCOMPARE(modeOf(movedPath), 0644);
        QCOMPARE(store.MessageInfo(QStringLiteral("Sent"), moved).FileTime.toSecsSinceEpoch(), 1600000000);
        // The original has to go once the copy is in Sent. The copy made within the inbox stays,
        // but its name does not contain the old id.
        QCOMPARE(Names(dir.path(), "cur").filter(id), QStringList());
    }

    // Links in a store are no folders: the folder walk neither leaves the store nor loops.
    void linksAreNoFolders_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("link"); // below the root
        QTest::addColumn<QString>("target");
        const int pp = int(CMaildirStore::ELayout::MaildirPlusPlus);
        const int nested = int(CMaildirStore::ELayout::Nested);
        // The target . is relative to the link's own directory, so A/self leads to A and could be
        // followed without end; .. in the next row leads back to the root.
        QTest::newRow("nested, to itself") << nested << "A/self"
                                           << ".";
        QTest::newRow("nested, to its parent") << nested << "A/up"
                                               << "..";
        QTest::newRow("nested, out of the store") << nested << "Out"
                                                  << "OUTSIDE";
        QTest::newRow("maildir++, out of the store") << pp << ".Out"
                                                     << "OUTSIDE";
        QTest::newRow("maildir++, to the root") << pp << ".Loop"
                                                << ".";
    }
    void linksAreNoFolders()
    {
        QFETCH(int, layout);
        QFETCH(QString, link);
        QFETCH(QString, target);
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(MakeMaildir(outside.path()));
        QVERIFY(MakeMaildir(dir.path()));
        QVERIFY(MakeMaildir(dir.path() + (layout == int(CMaildirStore::ELayout::Nested) ? "/A" : "/.A")));
        QVERIFY(QFile::link(target == QLatin1String("OUTSIDE") ? outside.path() : target,
                            dir.path() + QLatin1Char('/') + link));
        const QStringList outsideBefore = Tree(outside.path());
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout(layout));
        QElapsedTimer timer;
        timer.start();
        // Dump goes as deep as the store reports children, so a followed loop would show as extra
        // levels or as a run beyond the time limit below.
        QCOMPARE(Dump(store, store.RootFolderId()), layout == int(CMaildirStore::ELayout::Nested)
                                                        ? QStringLiteral("Inbox[.] A[A]")
                                                        : QStringLiteral("Inbox[.] A[.A]"));
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!store.FolderExists(link));
        // A path through the link is refused too. For the link A/up the path A/up/A leads back to
        // the real folder A, so looking at the last directory alone would not reveal the link.
        QVERIFY(!store.FolderExists(link + QStringLiteral("/A")));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.AddMessage(link, SampleMessage("a"), false, false));
        QVERIFY_THROWS_EXCEPTION(CStoreError, store.ListMessages(link));
        QCOMPARE(Tree(outside.path()), outsideBefore);
    }

    // The claim on a store for changes: one holder at a time across processes, none of it in the store.
    void lockForChanges()
    {
        QTemporaryDir state;
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        // The variable is set before the fork so that parent and child look for the lock in the
        // same place, and that place is not the user's own state folder.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path() + QStringLiteral("/state")));
        const QStringList storeBefore = Tree(dir.path());

        // One pipe each way keeps the two processes in step without fixed waiting times: the child
        // reports when it has tried the claim, the parent says when to end.
        int toChild[2];
        int toParent[2];
        QCOMPARE(::pipe(toChild), 0);
        QCOMPARE(::pipe(toParent), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
        {
            // Ends when the parent says so or goes away, never later than a minute.
            ::close(toChild[1]);
            ::close(toParent[0]);
            ::alarm(60);
            // The child makes its own store after the fork, so the claim belongs to the child
            // process alone.
            CMaildirStore store(QStringLiteral("Mailbox"), dir.path());
            QString reason;
            const char held = store.LockForChanges(&reason) ? 'y' : 'n';
            (void)!::write(toParent[1], &held, 1);
            // The read returns when the parent writes a byte or closes its end, so the claim is
            // held until then. Leaving with _exit skips the destructors of the temporary
            // directories, which the parent still needs.
            char go;
            (void)!::read(toChild[0], &go, 1);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        // The parent waits for this byte, so its own attempt below comes while the child holds the
        // claim. An n would mean that the child was refused.
        char held = 0;
        QCOMPARE(::read(toParent[0], &held, 1), ssize_t(1));
        QCOMPARE(held, 'y');

        CMaildirStore store(QStringLiteral("Mailbox"), dir.path());
        QString reason;
        QVERIFY(!store.LockForChanges(&reason));
        QCOMPARE(reason, QStringLiteral("Another Quorvel run is changing the store \"Mailbox\"."));
        // A second object in this process is refused as well: the claim is per object.
        {
            CMaildirStore other(QStringLiteral("Mailbox"), dir.path());
            QVERIFY(!other.LockForChanges(&reason));
        }

        // The byte lets the child end, and waitpid makes sure that it has ended, and its claim
        // with it, before the parent tries again.
        QCOMPARE(::write(toChild[1], "x", 1), ssize_t(1));
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::close(toChild[1]);
        ::close(toParent[0]);
        QVERIFY(store.LockForChanges(&reason));
        // Claiming again with the same object succeeds; a second object in the same process is
        // refused in the block below.
        QVERIFY(store.LockForChanges(&reason));
        {
            CMaildirStore other(QStringLiteral("Mailbox"), dir.path());
            QVERIFY(!other.LockForChanges(&reason));
        }

        QCOMPARE(Tree(dir.path()), storeBefore);
        const QString folder = CStoreLock::LockFolder();
        QCOMPARE(folder, state.path() + QStringLiteral("/state/quorvel/locks"));
        // QFileDevice::Permissions uses hexadecimal digits for user, group and others, so 0x0700
        // is the mode 0700. The mask 0x0777 drops the separate owner digit, which Qt reports in
        // addition.
        QCOMPARE(QFileInfo(folder).permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        const QStringList files = QDir(folder).entryList(QDir::Files);
        // The file name is the store id as hexadecimal UTF-8 bytes, so no character of the id can
        // disturb the path. One file exists although several objects asked for the claim.
        QCOMPARE(files, QStringList{QString::fromLatin1(store.StoreId().toUtf8().toHex()) +
                                    QStringLiteral(".lock")});
        QCOMPARE(QFileInfo(folder + QLatin1Char('/') + files.first()).permissions() & 0x0777,
                 QFileDevice::Permissions(0x0600));
        qunsetenv("XDG_STATE_HOME");
    }

    // A folder on another file system: the move copies durably, then removes the original.
    void moveAcrossFileSystems()
    {
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        // Declared after dir and so destroyed before it, which lets the mount object end its life
        // before the temporary directory is removed.
        CScratchMount far(dir.path() + QStringLiteral("/Far"));
        if (!far.IsMounted())
            QSKIP("needs the right to mount a file system");
        // The Maildir is made after mounting, because a mounted file system hides what lay in the
        // directory before.
        QVERIFY(MakeMaildir(dir.path() + QStringLiteral("/Far")));
        CMaildirStore store(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested);
        QVERIFY(store.FolderExists(QStringLiteral("Far")));
        QVERIFY(WriteFile(dir.path() + "/cur/1600000000.x.host:2,S", SampleMessage("far"), 1600000000));
        // A rename cannot cross file systems, so content, time and Seen flag have to be carried
        // over to a new file; the checks below cover all three.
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
