// The items collection: count, item by 1-based index, ordering by subject (ties oldest copy first),
// and the EntryID query read exactly, so that no id can select another item.

#include "MaildirFixture.h"

#include "mailstore/dispatch/CRdoItemsRef.h"
#include "mailstore/dispatch/CRdoMailRef.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

using namespace MaildirFixture;

namespace
{
// File times are given as offsets from this moment, which makes the age of each message, and so
// the order of ties, predictable.
const QDateTime kBase(QDate(2024, 3, 4), QTime(10, 0), Qt::UTC);

// An entry id is the message's file name without its flags, so these serve both as names for
// PutMessage and as the ids expected back.
const QString kIdA = QStringLiteral("1700000001.M1P1.host");
const QString kIdB = QStringLiteral("1700000002.M2P2.host");
// The apostrophe is also the quote character of the query, so this id only works if it is escaped.
const QString kIdQuote = QStringLiteral("1700000003.it's.host");
} // namespace

Q_DECLARE_METATYPE(MaildirFixture::ELayout)

class TestRdoItems : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void countAndIndex_data();
    void countAndIndex();
    void sortBySubject_data();
    void sortBySubject();
    void sortByNormalizedSubject();
    void tiesAndQueriesOfNonAsciiIds();
    void entryIdQuery_data();
    void entryIdQuery();
    void queryForVanishedItemIsNull();

private:
    // Unlike the store itself, which each test makes first so that it can add messages, the
    // profile and session are set up here.
    CRdoItemsRef OpenInbox(ELayout layout);

    // Holds the store and the profile of the current row; init replaces it, which removes the old
    // directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QString m_inbox;
    // Holds the session for as long as the test uses the items returned by OpenInbox.
    CRdoSessionRef m_session;
};

void TestRdoItems::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(QStringLiteral("store"));
}

// Expects MakeStore to have run already with the same layout, since the profile names that layout
// for the tree at m_root.
CRdoItemsRef TestRdoItems::OpenInbox(ELayout layout)
{
    UseProfile(m_dir->path(),
               {{QStringLiteral("Personal"), m_root, QString::fromLatin1(LayoutName(layout))}});
    m_session = Logon();
    return FolderAt(m_session.GetStores().Item(1), QStringLiteral("Inbox")).GetItems();
}

void TestRdoItems::countAndIndex_data()
{
    QTest::addColumn<ELayout>("layout");
    QTest::newRow("maildir++") << ELayout::PlusPlus;
    QTest::newRow("nested") << ELayout::Nested;
}

void TestRdoItems::countAndIndex()
{
    QFETCH(ELayout, layout);
    MakeStore(m_root, layout);
    // An empty folder path gives the directory of the Inbox, whose place depends on the layout.
    m_inbox = FolderDir(m_root, layout, QString());
    PutMessage(m_inbox, kIdA.toUtf8(), Mail("a"));
    PutMessage(m_inbox, kIdB.toUtf8(), Mail("b"), QDateTime(), "", true);
    // This message carries flags in its file name, yet its id must come back without them.
    PutMessage(m_inbox, kIdQuote.toUtf8(), Mail("c"), QDateTime(), "FS");
    const CRdoItemsRef items = OpenInbox(layout);
    QCOMPARE(items.GetCount(), 3);
    QSet<QString> ids;
    // Gathered in a set because no Sort was called, so the order is not part of the check.
    for (int i = 1; i <= 3; ++i)
        ids.insert(items.Item(i).GetEntryId());
    QCOMPARE(ids, (QSet<QString>{kIdA, kIdB, kIdQuote}));
    // With three items the valid indexes are 1 to 3; these are the neighbours on both sides and a
    // negative one.
    for (int index : {0, -1, 4})
        QVERIFY2(Raises([&] { items.Item(index); }), qPrintable(QString::number(index)));
}

// Ascending, no subject comes first, then the three spellings of alpha as one group by age: f3 and
// f4 at minute 1, their names deciding, then f2 at minute 5. Älter comes after Zeta because
// characters are compared by code and not by the rules of a language.
void TestRdoItems::sortBySubject_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("expected");
    // Files: name, subject, file time in minutes after kBase.
    //   f1 "beta" 0, f2 "Alpha" 5, f3 "alpha" 1, f4 "ALPHA" 1 (name after f3), f5 no subject 9,
    //   f6 "Zeta" 2, f7 "=?UTF-8?B?w4RsdGVy?=" (Älter) 3
    const QStringList ascending{QStringLiteral("f5"), QStringLiteral("f3"), QStringLiteral("f4"),
                                QStringLiteral("f2"), QStringLiteral("f1"), QStringLiteral("f6"),
                                QStringLiteral("f7")};
    QTest::newRow("tag name") << PropTagName(PROPTAG_SUBJECT) << false << ascending;
    // The plain field name must select the same property as the tag name.
    QTest::newRow("field name") << QStringLiteral("Subject") << false << ascending;
    // Not the ascending list reversed: the groups swap places, but within the alpha group the
    // oldest still comes first, f3, f4, f2.
    QTest::newRow("descending") << PropTagName(PROPTAG_SUBJECT) << true
                                << QStringList{QStringLiteral("f7"), QStringLiteral("f6"),
                                               QStringLiteral("f1"), QStringLiteral("f3"),
                                               QStringLiteral("f4"), QStringLiteral("f2"),
                                               QStringLiteral("f5")};
}

void TestRdoItems::sortBySubject()
{
    QFETCH(QString, property);
    QFETCH(bool, descending);
    QFETCH(QStringList, expected);
    MakeStore(m_root, ELayout::PlusPlus);
    // The table is not in the expected order, so an engine that ignored the sort could not pass by
    // luck.
    const struct
    {
        const char* name;
        QByteArray subject;
        int minutes;
    } files[] = {{"f1", "beta", 0},  {"f2", "Alpha", 5}, {"f3", "alpha", 1},
                 {"f4", "ALPHA", 1}, {"f6", "Zeta", 2},  {"f7", "=?UTF-8?B?w4RsdGVy?=", 3}};
    for (const auto& f : files)
        PutMessage(m_root, f.name, Mail(f.subject), kBase.addSecs(60 * f.minutes));
    // Written out by hand because it must lack the Subject header. It is also the newest file, so
    // its place at the front cannot come from its age.
    PutMessage(m_root, "f5", "From: x@example.org\n\nno subject at all\n", kBase.addSecs(60 * 9));

    const CRdoItemsRef items = OpenInbox(ELayout::PlusPlus);
    items.Sort(property, descending);
    QStringList order;
    for (int i = 1; i <= items.GetCount(); ++i)
        order.append(items.Item(i).GetEntryId());
    QCOMPARE(order, expected);

    // A property that cannot be sorted by raises, and the order set before stays in force.
    QVERIFY(Raises([&] { items.Sort(QStringLiteral("NoSuchProperty"), false); }));
    QCOMPARE(items.Item(1).GetEntryId(), expected.first());
}

// Without their prefixes the subjects are beta, alpha and Alpha. The last two tie and n3 is the
// older, so the order is n3, n2, n1; sorting by the full subject would put n2 first.
void TestRdoItems::sortByNormalizedSubject()
{
    MakeStore(m_root, ELayout::Nested);
    const QString inbox = FolderDir(m_root, ELayout::Nested, QString());
    PutMessage(inbox, "n1", Mail("Re: beta"), kBase);
    PutMessage(inbox, "n2", Mail("alpha"), kBase.addSecs(60));
    PutMessage(inbox, "n3", Mail("Fwd: Alpha"), kBase.addSecs(-60));
    const CRdoItemsRef items = OpenInbox(ELayout::Nested);
    items.Sort(PropTagName(PROPTAG_NORMALIZED_SUBJECT), false);
    QStringList order;
    for (int i = 1; i <= items.GetCount(); ++i)
        order.append(items.Item(i).GetEntryId());
    QCOMPARE(order, (QStringList{QStringLiteral("n3"), QStringLiteral("n2"), QStringLiteral("n1")}));
}

void TestRdoItems::tiesAndQueriesOfNonAsciiIds()
{
    // Same subject, same file time: the ids decide, in UTF-16 order, where a character above U+FFFF
    // sorts before U+E000 (its UTF-8 bytes sort after them).
    MakeStore(m_root, ELayout::PlusPlus);
    // U+1F600 is stored in UTF-16 as D83D DE00, which is below E000, while in UTF-8 it starts with
    // F0, which is above EE. The expected order therefore ends with the emoji and then U+E000.
    const QStringList ids{QStringLiteral("t\uE000"), QStringLiteral("t\U0001F600"), QStringLiteral("t\u00e9"),
                          QStringLiteral("t"), QStringLiteral("t\u00e9z")};
    for (const QString& id : ids)
        PutMessage(m_root, id.toUtf8(), Mail("same"), kBase);
    const CRdoItemsRef items = OpenInbox(ELayout::PlusPlus);
    items.Sort(PropTagName(PROPTAG_SUBJECT), false);
    QStringList order;
    for (int i = 1; i <= items.GetCount(); ++i)
        order.append(items.Item(i).GetEntryId());
    QStringList expected = ids;
    // QString compares UTF-16 code units, which is exactly the order wanted from the engine.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(order, expected);

    // Each id must also be found by a query, so the lookup has to agree with the order of ids just
    // checked.
    for (const QString& id : ids)
    {
        const CRdoMailRef item = items.Find(CRdoItemsRef::EntryIdQuery(id));
        QVERIFY2(!item.IsNull(), qPrintable(id));
        QCOMPARE(item.GetEntryId(), id);
    }
    // These ids do not exist but lie right next to ones that do, or extend one by a character; a
    // search that settles for the nearest id would return an item here.
    for (const QString& other :
         {QStringLiteral("t\uE001"), QStringLiteral("t\U0001F601"), QStringLiteral("t\u00e9zz")})
        QVERIFY2(items.Find(CRdoItemsRef::EntryIdQuery(other)).IsNull(), qPrintable(other));
}

// Three outcomes are kept apart: a query that names an existing id selects it, a well-formed query
// for an unknown id gives null, and text that is not exactly one EntryID condition is an error.
void TestRdoItems::entryIdQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected"); // the id selected, "null", or "error"

    // The prefix ends with the opening quote, so rows that use it add the id and the closing quote
    // themselves, without any escaping.
    const QString prefix = QString::fromLatin1(ENTRYID_QUERY_PREFIX);
    // The way callers are meant to build a query: it escapes the id, so whatever the id contains
    // stays inside one literal.
    const auto q = [](const QString& id) { return CRdoItemsRef::EntryIdQuery(id); };
    const QString null = QStringLiteral("null");
    const QString error = QStringLiteral("error");

    QTest::newRow("exact id") << q(kIdA) << kIdA;
    // Compare the raw apostrophe row further down, where the same id without escaping is an error.
    QTest::newRow("id with apostrophe") << q(kIdQuote) << kIdQuote;
    QTest::newRow("short form") << (QStringLiteral("[EntryID] = '") + kIdB + QLatin1Char('\'')) << kIdB;
    // Keywords and the column name ignore case, tabs and repeated blanks are allowed, and so are
    // blanks at both ends.
    QTest::newRow("keywords in other case, blanks")
        << (QStringLiteral("  SELECT  *  FROM folder\tWHERE \"entryid\"='") + kIdB + QStringLiteral("'  "))
        << kIdB;

    QTest::newRow("quoted injection") << q(QStringLiteral("x' OR '1'='1")) << null;
    // Both ids exist, but the text goes in as one long id, which no message has; the OR inside it
    // is never read as a condition.
    QTest::newRow("quoted second condition")
        << q(kIdA + QStringLiteral("' OR \"EntryID\" = '") + kIdB) << null;
    QTest::newRow("other id inside") << q(QStringLiteral("zz") + kIdB) << null;
    QTest::newRow("other id with quote") << q(kIdB + QLatin1Char('\'')) << null;
    // The last character is missing, so a match by prefix would wrongly find the message.
    QTest::newRow("other id cut short") << q(kIdB.chopped(1)) << null;
    // The id itself is compared with case, although the keywords around it are not.
    QTest::newRow("other id in upper case") << q(kIdA.toUpper()) << null;
    QTest::newRow("doubled quotes only") << q(QStringLiteral("''")) << null;
    QTest::newRow("empty id") << q(QString()) << null;
    // An id is compared as a name and is not joined to a directory, so a path that might lead to
    // the file does not match.
    QTest::newRow("path id") << q(QStringLiteral("../cur/") + kIdA) << null;
    // Flags can be part of a file name but not of an id.
    QTest::newRow("id with flags") << q(kIdA + QStringLiteral(":2,S")) << null;
    // Cut at the NUL this would be exactly kIdA, so the comparison must use the full length.
    QTest::newRow("id with nul") << q(kIdA + QChar(0)) << null;
    QTest::newRow("wildcard") << q(QStringLiteral("*")) << null;

    // The apostrophe inside the id closes the literal early, and the text left over makes the
    // query invalid.
    QTest::newRow("raw apostrophe") << (prefix + kIdQuote + QLatin1Char('\'')) << error;
    QTest::newRow("raw injection") << (prefix + QStringLiteral("x' OR '1'='1'")) << error;
    QTest::newRow("trailing text") << (q(kIdA) + QStringLiteral(" OR 1=1")) << error;
    // Evaluated as a real OR, this would select kIdB; a second condition must be refused instead.
    QTest::newRow("second condition")
        << (q(QStringLiteral("nothing")) + QStringLiteral(" OR \"EntryID\" = '") + kIdB + QLatin1Char('\''))
        << error;
    QTest::newRow("comment after") << (q(kIdA) + QStringLiteral("--")) << error;
    // The closing quote is missing, and it is not supplied silently.
    QTest::newRow("unterminated") << (prefix + kIdA) << error;
    // Double quotes enclose column names here, not values.
    QTest::newRow("double-quoted literal")
        << (QStringLiteral("\"EntryID\" = \"") + kIdA + QLatin1Char('"')) << error;
    QTest::newRow("other column") << (QStringLiteral("Select * from Folder where \"Subject\" = 'a'"))
                                  << error;
    QTest::newRow("other operator") << (QStringLiteral("[EntryID] <> '") + kIdA + QLatin1Char('\'')) << error;
    QTest::newRow("bare id") << kIdA << error;
    QTest::newRow("empty query") << QString() << error;
    // Blanks may follow the query, as an earlier row shows, but a line break may not.
    QTest::newRow("line break after") << (q(kIdA) + QStringLiteral("\n")) << error;
}

void TestRdoItems::entryIdQuery()
{
    QFETCH(QString, query);
    QFETCH(QString, expected);
    MakeStore(m_root, ELayout::PlusPlus);
    // Each message has its own id as subject, so the content read later proves which file was
    // opened.
    for (const QString& id : {kIdA, kIdB, kIdQuote})
        PutMessage(m_root, id.toUtf8(), Mail(id.toUtf8()));
    const CRdoItemsRef items = OpenInbox(ELayout::PlusPlus);

    QString got;
    // Only DispatchError counts as the expected refusal; another exception would leave this
    // function and not pass as "error".
    try
    {
        const CRdoMailRef item = items.Find(query);
        got = item.IsNull() ? QStringLiteral("null") : item.GetEntryId();
        // Checks that the item is really the file it claims to be, not only that it reports the
        // right id.
        if (!item.IsNull())
            QCOMPARE(item.GetSubject(), got);
    }
    catch (const DispatchError&)
    {
        got = QStringLiteral("error");
    }
    QCOMPARE(got, expected);
}

// The file goes after the Inbox was opened, so Find must notice the change on disk and answer
// null, without harming the lookup of the other message.
void TestRdoItems::queryForVanishedItemIsNull()
{
    MakeStore(m_root, ELayout::PlusPlus);
    const QString path = PutMessage(m_root, kIdA.toUtf8(), Mail("a"));
    PutMessage(m_root, kIdB.toUtf8(), Mail("b"));
    const CRdoItemsRef items = OpenInbox(ELayout::PlusPlus);
    QVERIFY(QFile::remove(path));
    QVERIFY(items.Find(CRdoItemsRef::EntryIdQuery(kIdA)).IsNull());
    QCOMPARE(items.Find(CRdoItemsRef::EntryIdQuery(kIdB)).GetSubject(), QStringLiteral("b"));
}

QTEST_GUILESS_MAIN(TestRdoItems)
#include "tst_rdoitems.moc"
