// Folders and folder collections over real Maildir trees of both layouts: the tree as the engine
// walks it, creating folders (and refusing names that are paths), and folders that have gone.

#include "MaildirFixture.h"

#include "mailstore/dispatch/CRdoItemsRef.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace MaildirFixture;

namespace
{
// Every directory below root, relative, sorted: what a refused call must leave unchanged.
QStringList Tree(const QString& root)
{
    // The walk takes directories only, so a stray file in the tree would not show up in this list.
    QStringList dirs;
    // Hidden is needed because Maildir++ folders are directories whose names begin with a dot,
    // such as .Work; without it the list would miss them.
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        dirs.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order, so two listings of the same tree can only be compared once
    // sorted.
    dirs.sort();
    return dirs;
}
} // namespace

// Lets the layout enum travel through the QVariant-based test table, from addColumn to QFETCH.
Q_DECLARE_METATYPE(MaildirFixture::ELayout)

class TestRdoFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every row of every test, so no row sees folders that an earlier
    // one made or removed.
    void init();
    void tree_data();
    void tree();
    void addFolder_data();
    void addFolder();
    void addRefusesNamesThatArePaths_data();
    void addRefusesNamesThatArePaths();
    void goneFolderRaises_data();
    void goneFolderRaises();

private:
    // Builds a store of the given layout on disk, then logs on to a profile that names it and
    // returns that store.
    CRdoStoreRef OpenStore(ELayout layout);

    // Owns the directory that holds both the store and the profile; replacing or destroying it
    // removes everything below.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    // Kept as a member so that the session is still held while a test uses the store reference it
    // got from OpenStore.
    CRdoSessionRef m_session;
};

void TestRdoFolder::init()
{
    // Assigning the new directory destroys the one of the previous row, and with it that row's
    // tree.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Only a path so far; nothing exists there until MakeStore runs.
    m_root = m_dir->filePath(QStringLiteral("store"));
}

CRdoStoreRef TestRdoFolder::OpenStore(ELayout layout)
{
    // The tree has to be on disk before the logon below, which opens the store through the
    // profile.
    MakeStore(m_root, layout);
    UseProfile(m_dir->path(),
               {{QStringLiteral("Personal"), m_root, QString::fromLatin1(LayoutName(layout))}});
    m_session = Logon();
    // Collections count from 1, so this is the only store of the profile.
    return m_session.GetStores().Item(1);
}

void TestRdoFolder::tree_data()
{
    QTest::addColumn<ELayout>("layout");
    QTest::newRow("maildir++") << ELayout::PlusPlus;
    QTest::newRow("nested") << ELayout::Nested;
}

// Runs once for each layout with the same expectations: the folder names, paths and order seen
// through the interface must not depend on how the directories are arranged.
void TestRdoFolder::tree()
{
    QFETCH(ELayout, layout);
    const CRdoStoreRef store = OpenStore(layout);
    const QString storeId = store.GetStoreId();
    const CRdoFolderRef root = store.GetRootFolder();
    // The root takes its name from the profile entry, not from its directory, which is called
    // "store".
    QCOMPARE(root.GetName(), QStringLiteral("Personal"));
    // Unescaped, the path is two backslashes and the store name; folders below add one backslash
    // and their name each.
    QCOMPARE(root.GetFullPath(), QStringLiteral("\\\\Personal"));
    QCOMPARE(root.GetStoreId(), storeId);
    root.Save(); // harmless

    const CRdoFoldersRef top = root.GetFolders();
    // Only direct children count: Projects lies below Work and is not among the three.
    QCOMPARE(top.GetCount(), 3);
    QStringList names;
    QStringList entryIds;
    // The collection keeps the position itself: GetFirst resets it, GetNext advances it, and a
    // null reference marks the end.
    for (CRdoFolderRef folder = top.GetFirst(); !folder.IsNull(); folder = top.GetNext())
    {
        names.append(folder.GetName());
        entryIds.append(folder.GetEntryId());
        QCOMPARE(folder.GetFullPath(), QStringLiteral("\\\\Personal\\") + folder.GetName());
        QCOMPARE(folder.GetDefaultItemClass(), QStringLiteral("IPF.Note"));
        QCOMPARE(folder.GetStoreId(), storeId);
    }
    // Compared as a list, not as a set, so the order of the walk is part of what is checked.
    QCOMPARE(names, (QStringList{QStringLiteral("Inbox"), QStringLiteral("Sent"), QStringLiteral("Work")}));
    // The end stays the end, and first starts over.
    QVERIFY(top.GetNext().IsNull());
    QVERIFY(top.GetNext().IsNull());
    QCOMPARE(top.GetFirst().GetName(), QStringLiteral("Inbox"));

    for (const QString& id : entryIds)
    {
        QVERIFY(!id.isEmpty());
        // An entry id has to fit on one line of text.
        QVERIFY(!id.contains(QLatin1Char('\r')) && !id.contains(QLatin1Char('\n')));
    }
    // Duplicates would collapse in the set, so a size of 3 means three different ids.
    QCOMPARE(QSet<QString>(entryIds.begin(), entryIds.end()).size(), 3);

    const CRdoFolderRef projects = FolderAt(store, QStringLiteral("Work/Projects"));
    QVERIFY(!projects.IsNull());
    QCOMPARE(projects.GetFullPath(), QStringLiteral("\\\\Personal\\Work\\Projects"));
    // A folder without children still gives a usable collection: the count is 0 and both GetFirst
    // and GetNext answer null instead of raising.
    const CRdoFoldersRef none = projects.GetFolders();
    QCOMPARE(none.GetCount(), 0);
    QVERIFY(none.GetFirst().IsNull());
    QVERIFY(none.GetNext().IsNull());
    QCOMPARE(projects.GetItems().GetCount(), 0);
}

// The dir column is the directory expected on disk, relative to the store root. For Old mail below
// Work it is .Work.Old mail in Maildir++, one flat name joined by dots, and Work/Old mail in the
// nested layout.
void TestRdoFolder::addFolder_data()
{
    QTest::addColumn<ELayout>("layout");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dir");
    QTest::newRow("maildir++ top") << ELayout::PlusPlus << QString() << QStringLiteral("Duplicates")
                                   << QStringLiteral(".Duplicates");
    QTest::newRow("maildir++ below") << ELayout::PlusPlus << QStringLiteral("Work")
                                     << QStringLiteral("Old mail") << QStringLiteral(".Work.Old mail");
    // Maildir++ names use modified UTF-7: é is U+00E9, whose 16 bits, padded to 18, give the
    // base64 digits A, O and k, written between & and -.
    QTest::newRow("maildir++ utf-7") << ELayout::PlusPlus << QString() << QStringLiteral("Café")
                                     << QStringLiteral(".Caf&AOk-");
    QTest::newRow("nested top") << ELayout::Nested << QString() << QStringLiteral("Duplicates")
                                << QStringLiteral("Duplicates");
    QTest::newRow("nested below") << ELayout::Nested << QStringLiteral("Work") << QStringLiteral("Old mail")
                                  << QStringLiteral("Work/Old mail");
    // The nested layout keeps the name as it is, so the same folder is simply Café on disk.
    QTest::newRow("nested utf-8") << ELayout::Nested << QString() << QStringLiteral("Café")
                                  << QStringLiteral("Café");
}

void TestRdoFolder::addFolder()
{
    QFETCH(ELayout, layout);
    QFETCH(QString, parent);
    QFETCH(QString, name);
    QFETCH(QString, dir);
    const CRdoStoreRef store = OpenStore(layout);
    // An empty parent column stands for the root of the store.
    const CRdoFolderRef parentFolder = parent.isEmpty() ? store.GetRootFolder() : FolderAt(store, parent);
    const CRdoFoldersRef folders = parentFolder.GetFolders();
    const int before = folders.GetCount();

    const CRdoFolderRef added = folders.Add(name, QString::fromLatin1(FOLDER_CLASS_NOTE));
    QVERIFY(!added.IsNull());
    QCOMPARE(added.GetName(), name);
    QCOMPARE(added.GetDefaultItemClass(), QStringLiteral("IPF.Note"));
    // Looking for cur below the new directory shows that a Maildir was made there, not just a bare
    // directory.
    QVERIFY(QFileInfo(m_root + QLatin1Char('/') + dir + QStringLiteral("/cur")).isDir());
    // The collection was fetched before the call, so it has to notice the folder added through it.
    QCOMPARE(folders.GetCount(), before + 1);
    added.Save(); // the engine saves a target folder after copying into it: harmless

    // The new folder is found again by a fresh walk and by its entry id.
    QCOMPARE(ChildFolder(parentFolder, name).GetEntryId(), added.GetEntryId());
    // Opening by id goes through the store and not through the parent, so the id alone must be
    // enough to find the folder.
    QCOMPARE(store.GetFolderFromId(added.GetEntryId(), OPEN_BEST_ACCESS).GetName(), name);
}

void TestRdoFolder::addRefusesNamesThatArePaths_data()
{
    QTest::addColumn<ELayout>("layout");
    QTest::addColumn<QString>("name");
    // The NUL sits in the middle, so code that passed the name on as a C string would create a
    // folder called "a".
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // Seven names for two layouts give 14 rows; the layout name in front keeps the row names
    // distinct.
    for (ELayout layout : {ELayout::PlusPlus, ELayout::Nested})
    {
        const QByteArray l = LayoutName(layout);
        QTest::newRow(l + " empty") << layout << QString();
        QTest::newRow(l + " dot") << layout << QStringLiteral(".");
        QTest::newRow(l + " dot dot") << layout << QStringLiteral("..");
        QTest::newRow(l + " slash") << layout << QStringLiteral("a/b");
        // In the nested layout this climbs from store/Work to a directory beside the store, and
        // from the store root to one outside the temporary directory.
        QTest::newRow(l + " climbing") << layout << QStringLiteral("../../escaped");
        QTest::newRow(l + " absolute") << layout << QStringLiteral("/tmp/escaped");
        QTest::newRow(l + " nul") << layout << nul;
    }
}

void TestRdoFolder::addRefusesNamesThatArePaths()
{
    QFETCH(ELayout, layout);
    QFETCH(QString, name);
    const CRdoStoreRef store = OpenStore(layout);
    // Listed from the temporary directory and not from the store, so that a folder created beside
    // the store is noticed too.
    const QStringList before = Tree(m_dir->path());
    // Tried at the top and one level down, because the directory for a new folder is derived
    // differently in the two places.
    for (const CRdoFolderRef& parent : {store.GetRootFolder(), FolderAt(store, QStringLiteral("Work"))})
    {
        const CRdoFoldersRef folders = parent.GetFolders();
        const int count = folders.GetCount();
        QVERIFY(Raises([&] { folders.Add(name, QString::fromLatin1(FOLDER_CLASS_NOTE)); }));
        // A refused name must not stay behind in the collection either.
        QCOMPARE(folders.GetCount(), count);
    }
    QCOMPARE(Tree(m_dir->path()), before);
    // A folder class other than mail is refused too.
    QVERIFY(Raises(
        [&] {
            // The name is a valid one here, so only the class can be the reason for the refusal.
            store.GetRootFolder().GetFolders().Add(QStringLiteral("Contacts"), QStringLiteral("IPF.Contact"));
        }));
}

void TestRdoFolder::goneFolderRaises_data()
{
    // Reuses the two layout rows of the tree test.
    tree_data();
}

void TestRdoFolder::goneFolderRaises()
{
    QFETCH(ELayout, layout);
    const CRdoStoreRef store = OpenStore(layout);
    // All references are taken while the folder exists; the test is about objects that outlive
    // their directory.
    const CRdoFolderRef projects = FolderAt(store, QStringLiteral("Work/Projects"));
    const QString entryId = projects.GetEntryId();
    const CRdoFoldersRef siblings = FolderAt(store, QStringLiteral("Work")).GetFolders();
    // Removed behind the engine's back, directly on disk, so the objects get no notice of it.
    QVERIFY(QDir(FolderDir(m_root, layout, QStringLiteral("Work/Projects"))).removeRecursively());

    QVERIFY(Raises([&] { projects.GetName(); }));
    QVERIFY(Raises([&] { projects.GetFullPath(); }));
    QVERIFY(Raises([&] { projects.GetItems(); }));
    QVERIFY(Raises([&] { projects.GetFolders(); }));
    QVERIFY(Raises([&] { projects.Save(); }));
    // Both calls are inside the lambda, so it does not matter whether fetching the folder or
    // asking for its name raises.
    QVERIFY(Raises([&] { siblings.GetFirst().GetName(); }));
    // Looking up an id that no longer leads anywhere is an ordinary answer, null, whereas using an
    // object whose folder has gone is an error.
    QVERIFY(store.GetFolderFromId(entryId, OPEN_BEST_ACCESS).IsNull());
    // The rest of the store answers as before.
    QCOMPARE(FolderAt(store, QStringLiteral("Sent")).GetName(), QStringLiteral("Sent"));
}

QTEST_GUILESS_MAIN(TestRdoFolder)
#include "tst_rdofolder.moc"
