// The session, the stores collection and the store over real Maildir trees of both layouts, called
// through the factory and the driver as the engine calls them.

#include "MaildirFixture.h"

#include "mailstore/dispatch/CRdoItemsRef.h"
#include "mailstore/dispatch/CRdoMailRef.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace MaildirFixture;

// Drives session, store, folder and item handles over two mail trees on disk, one per layout, and
// checks ids, lookups, the making of the trash folder and log-off. Qt Test runs init() before each
// test function and each data row, so each starts with fresh trees of one message each and a
// two-store profile in effect. The tests then log on and walk from the session down to the items.
// Store 1 is the PlusPlus tree and store 2 the nested one, so the indexes used throughout depend
// on the order of the entries in init().
class TestRdoSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void logonOpensProfileStores();
    void missingStoreIsSkipped();
    void brokenProfileFailsLogon();
    void profileNamedAtLogon();
    void storeById();
    void folderById_data();
    void folderById();
    void deletedItemsMadeOnFirstUse_data();
    void deletedItemsMadeOnFirstUse();
    void logoffMakesEverythingGone();

private:
    // Held by pointer so that init() can replace it. The assignment destroys the previous
    // directory, and its trees with it, after the new one has been made.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_plus;
    QString m_nested;
};

void TestRdoSession::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed check in init() makes Qt Test skip the test function, so no test runs on a missing
    // directory.
    QVERIFY(m_dir->isValid());
    m_plus = m_dir->filePath(QStringLiteral("plus"));
    m_nested = m_dir->filePath(QStringLiteral("nested"));
    MakeStore(m_plus, ELayout::PlusPlus);
    MakeStore(m_nested, ELayout::Nested);
    // In the PlusPlus layout the store's root directory is itself the inbox, so the message goes
    // straight into m_plus. For the nested tree FolderDir() finds the inbox directory from an
    // empty folder path.
    PutMessage(m_plus, "1700000001.A.host", Mail("one"));
    PutMessage(FolderDir(m_nested, ELayout::Nested, QString()), "1700000002.B.host", Mail("two"));
    // The first entry names its layout and the second leaves that field empty, so a log-on covers
    // both forms.
    UseProfile(m_dir->path(), {{QStringLiteral("Personal Folders"), m_plus, QStringLiteral("maildir++")},
                               {QStringLiteral("Nested"), m_nested, QString()}});
}

void TestRdoSession::logonOpensProfileStores()
{
    CRdoSessionRef session = Logon();
    QVERIFY(session.IsLoggedOn());
    const CRdoStoresRef stores = session.GetStores();
    QCOMPARE(stores.GetCount(), 2);
    const CRdoStoreRef first = stores.Item(1);
    const CRdoStoreRef second = stores.Item(2);
    QCOMPARE(first.GetName(), QStringLiteral("Personal Folders"));
    QCOMPARE(second.GetName(), QStringLiteral("Nested"));
    QVERIFY(!first.GetStoreId().isEmpty());
    QVERIFY(first.GetStoreId() != second.GetStoreId());
    QVERIFY(!first.GetStoreId().contains(QLatin1Char('\n')));
    // The collection counts from 1. With two stores, 0 and 3 are the nearest indexes outside the
    // range on either side, and both must raise, not return an empty handle.
    QVERIFY(Raises([&] { stores.Item(0); }));
    QVERIFY(Raises([&] { stores.Item(3); }));
    first.Save(); // harmless

    // The inbox comes first below each root, whatever the layout.
    QCOMPARE(first.GetRootFolder().GetFolders().GetFirst().GetName(), QStringLiteral("Inbox"));
    QCOMPARE(second.GetRootFolder().GetFolders().GetFirst().GetName(), QStringLiteral("Inbox"));
    QCOMPARE(FolderAt(second, QStringLiteral("Inbox")).GetItems().Item(1).GetSubject(),
             QStringLiteral("two"));

    // A second session is independent and finds the same ids.
    CRdoSessionRef other = Logon();
    QCOMPARE(other.GetStores().Item(1).GetStoreId(), first.GetStoreId());
}

// Replaces the profile from init() before logging on. An entry whose directory does not exist
// neither fails the log-on nor leaves a gap: Nested, second in the profile, becomes Item(1).
void TestRdoSession::missingStoreIsSkipped()
{
    UseProfile(m_dir->path(),
               {{QStringLiteral("Gone"), m_dir->filePath(QStringLiteral("missing")), QString()},
                {QStringLiteral("Nested"), m_nested, QString()}});
    CRdoSessionRef session = Logon();
    QVERIFY(session.IsLoggedOn());
    QCOMPARE(session.GetStores().GetCount(), 1);
    QCOMPARE(session.GetStores().Item(1).GetName(), QStringLiteral("Nested"));
}

// Creates the session by hand and keeps Logon() inside a try block, because the text of the error
// is examined as well as the failure itself.
void TestRdoSession::brokenProfileFailsLogon()
{
    const QString file = m_dir->filePath(QStringLiteral("broken.ini"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // The value of the last key is a marker: the error text is searched for it below, to show that
    // the file's contents are not repeated in messages.
    out.write("[store1]\nname=X\ntype=maildir\npath=/tmp\npassword=secret\n");
    // Closing writes out QFile's buffer, so the log-on finds the whole text on disk.
    out.close();
    // The log-on below passes an empty profile name, so this variable decides which file it reads.
    qputenv("QUORVEL_PROFILE", QFile::encodeName(file));
    CRdoSessionRef session;
    QVERIFY(session.CreateDispatch(QString::fromLatin1(PROGID_SESSION)));
    try
    {
        session.Logon(QString(), 0, 0, 1, 0, 0);
        QFAIL("a profile that cannot be read logged on");
    }
    catch (const DispatchError& e)
    {
        QVERIFY2(e.Text().contains(QStringLiteral("broken.ini")), qPrintable(e.Text()));
        QVERIFY(!e.Text().contains(QStringLiteral("secret")));
    }
    QVERIFY(!session.IsLoggedOn());
}

void TestRdoSession::profileNamedAtLogon()
{
    // A profile name given to the log-on is the path of a profile file; it wins over the one in effect.
    QTemporaryDir other;
    UseProfile(other.path(), {{QStringLiteral("Only nested"), m_nested, QString()}});
    const QString named = other.filePath(QStringLiteral("profile.ini"));
    // This second call puts the profile in m_dir in effect, while the file under the other
    // directory stays on disk. With the two calls swapped, the named file would also be the one in
    // effect and the test could not tell them apart.
    UseProfile(m_dir->path(), {{QStringLiteral("Personal Folders"), m_plus, QString()}});
    CRdoSessionRef session;
    QVERIFY(session.CreateDispatch(QString::fromLatin1(PROGID_SESSION)));
    session.Logon(named, 0, 0, 1, 0, 0);
    QCOMPARE(session.GetStores().GetCount(), 1);
    // Both profiles list a single store, so the count alone does not show which was read; the name
    // does.
    QCOMPARE(session.GetStores().Item(1).GetName(), QStringLiteral("Only nested"));
}

// An id that matches no store gives a null handle, not an error. The near misses show that the
// whole id is compared: one has a character added, another differs only in case.
void TestRdoSession::storeById()
{
    CRdoSessionRef session = Logon();
    const QString nestedId = session.GetStores().Item(2).GetStoreId();
    const CRdoStoreRef store = session.GetStoreFromId(nestedId, OPEN_BEST_ACCESS);
    QVERIFY(!store.IsNull());
    QCOMPARE(store.GetName(), QStringLiteral("Nested"));
    for (const QString& id :
         {QString(), QStringLiteral("maildir:0000"), nestedId + QLatin1Char('x'), nestedId.toUpper()})
        QVERIFY2(session.GetStoreFromId(id, OPEN_BEST_ACCESS).IsNull(), qPrintable(id));
}

// The column is the index into the stores collection, as set by the profile order in init().
void TestRdoSession::folderById_data()
{
    QTest::addColumn<int>("store");
    QTest::newRow("maildir++") << 1;
    QTest::newRow("nested") << 2;
}

// Takes an id from a folder, opens it again and compares full paths, for the root as well as a
// folder two levels down. Both trees lie side by side in m_dir, so "../nested" and "../plus" lead
// to directories that exist, one of them the store itself. Refusing them therefore cannot rest on
// the path being absent.
void TestRdoSession::folderById()
{
    QFETCH(int, store);
    CRdoSessionRef session = Logon();
    const CRdoStoreRef s = session.GetStores().Item(store);
    const CRdoFolderRef root = s.GetRootFolder();
    const CRdoFolderRef projects = FolderAt(s, QStringLiteral("Work/Projects"));
    QVERIFY(!projects.IsNull());
    for (const CRdoFolderRef& folder : {root, projects})
    {
        for (int flags : {OPEN_BEST_ACCESS, OPEN_BEST_ACCESS_DEFERRED})
        {
            const CRdoFolderRef again = s.GetFolderFromId(folder.GetEntryId(), flags);
            QVERIFY(!again.IsNull());
            QCOMPARE(again.GetFullPath(), folder.GetFullPath());
        }
    }
    // Ids that name no folder of this store, or try to step outside it, open nothing.
    for (const QString& id : {QString(), QStringLiteral("Nowhere"), QStringLiteral(".Nowhere"),
                              QStringLiteral(".."), QStringLiteral("../nested"), QStringLiteral("../plus"),
                              QStringLiteral("/etc"), projects.GetEntryId() + QStringLiteral("/..")})
        QVERIFY2(s.GetFolderFromId(id, OPEN_BEST_ACCESS).IsNull(), qPrintable(id));
}

// The directory is relative to m_dir. The same folder has a leading dot on disk in the first
// layout and none in the second.
void TestRdoSession::deletedItemsMadeOnFirstUse_data()
{
    QTest::addColumn<int>("store");
    QTest::addColumn<QString>("trashDir");
    QTest::newRow("maildir++") << 1 << QStringLiteral("plus/.Trash");
    QTest::newRow("nested") << 2 << QStringLiteral("nested/Trash");
}

void TestRdoSession::deletedItemsMadeOnFirstUse()
{
    QFETCH(int, store);
    QFETCH(QString, trashDir);
    CRdoSessionRef session = Logon();
    const CRdoStoreRef s = session.GetStores().Item(store);
    // Asking for it writes nothing to the store.
    QVERIFY(s.GetDefaultFolder(DEFAULT_FOLDER_DELETED_ITEMS).IsNull());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(trashDir)));
    // Another folder number raises, whereas a trash folder that is not there yet gives a null
    // handle; callers can tell the two apart.
    QVERIFY(Raises([&] { s.GetDefaultFolder(6); }));

    // Each inbox holds exactly one message from init(), so this delete must leave exactly one in
    // the trash.
    FolderAt(s, QStringLiteral("Inbox")).GetItems().Item(1).Delete(DELETE_TO_DELETED_ITEMS);
    const CRdoFolderRef trash = s.GetDefaultFolder(DEFAULT_FOLDER_DELETED_ITEMS);
    QVERIFY(!trash.IsNull());
    QCOMPARE(trash.GetName(), QStringLiteral("Trash"));
    // The full path is two backslashes, the store name, a backslash and the folder name, such as
    // \\Nested\Trash. The dot of the directory name does not show in it.
    QCOMPARE(trash.GetFullPath(), QStringLiteral("\\\\") + s.GetName() + QStringLiteral("\\Trash"));
    QCOMPARE(MessageFiles(m_dir->filePath(trashDir)).size(), 1);
    QCOMPARE(trash.GetItems().GetCount(), 1);
}

// Collects a handle of each kind while logged on, then expects each to raise once the session has
// logged off, even though the handles themselves are still held.
void TestRdoSession::logoffMakesEverythingGone()
{
    CRdoSessionRef session = Logon();
    const CRdoStoresRef stores = session.GetStores();
    const CRdoStoreRef store = stores.Item(1);
    const CRdoFolderRef inbox = FolderAt(store, QStringLiteral("Inbox"));
    const CRdoFoldersRef folders = store.GetRootFolder().GetFolders();
    const CRdoItemsRef items = inbox.GetItems();
    const CRdoMailRef item = items.Item(1);
    // Reading the subject first proves that the item handle worked, so its later failure comes
    // from the log-off.
    QCOMPARE(item.GetSubject(), QStringLiteral("one"));

    session.Logoff();
    QVERIFY(!session.IsLoggedOn());
    QVERIFY(Raises([&] { session.GetStores(); }));
    QVERIFY(Raises([&] { stores.Item(1); }));
    QVERIFY(Raises([&] { store.GetName(); }));
    QVERIFY(Raises([&] { inbox.GetName(); }));
    QVERIFY(Raises([&] { folders.GetNext(); }));
    QVERIFY(Raises([&] { items.GetCount(); }));
    QVERIFY(Raises([&] { item.GetEntryId(); }));
    QVERIFY(Raises([&] { item.Delete(DELETE_PERMANENTLY); }));
    // The files are counted on disk because a raised error alone would not prove that the
    // permanent delete left the message in place.
    QCOMPARE(MessageFiles(m_plus).size(), 1);
    session.Logoff(); // a second log-off is harmless

    // Logging on again opens the stores afresh.
    session.Logon(QString(), 0, 0, 1, 0, 0);
    QCOMPARE(session.GetStores().GetCount(), 2);
}

QTEST_GUILESS_MAIN(TestRdoSession)
#include "tst_rdosession.moc"
