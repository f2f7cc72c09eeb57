// The late-bound call layer: values and their conversions, the factory, the driver's handling of
// empty handles and failures, and the fixed names the engine builds.

#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CDispatchFactory.h"
#include "mailstore/dispatch/CRdoItemsRef.h"
#include "mailstore/dispatch/CRdoSessionRef.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"

#include <QtTest>

#include <functional>

namespace
{
// Names the conversion that a row of the conversions table asks for. Convert() turns the
// enumerator into a call on the Variant, so a new enumerator needs a case there too.
enum class EConv
{
    I4,
    Bool,
    Date,
    Text,
    Object,
};

// The conversion's result as text, or "error" when it raises DispatchError.
QString Convert(const Variant& v, EConv conv)
{
    // Writing each result as text lets one expected column serve five result types. Only
    // DispatchError becomes "error"; another exception leaves the function and fails the test.
    try
    {
        switch (conv)
        {
        case EConv::I4:
            return QString::number(v.ToI4());
        case EConv::Bool:
            return v.ToBool() ? QStringLiteral("true") : QStringLiteral("false");
        case EConv::Date:
        {
            const COleDateTime d = v.ToDate();
            // An invalid date is a result of its own, kept apart from a conversion that raises.
            return d.IsValid() ? QString::number(d.GetDate()) : QStringLiteral("invalid");
        }
        case EConv::Text:
            return v.ToText();
        case EConv::Object:
            return v.ToDispatch() ? QStringLiteral("object") : QStringLiteral("none");
        }
    }
    catch (const DispatchError&)
    {
        return QStringLiteral("error");
    }
    // Reached only with a value outside the enumerators, since each case above returns.
    return QString();
}

// True only if the call raises DispatchError with a text that is not empty. A call that returns
// normally gives false, and so does an error without text.
bool Raises(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const DispatchError& e)
    {
        return !e.Text().isEmpty();
    }
    return false;
}
} // namespace

// Lets addColumn() and QFETCH carry these types. The macro has to stand at global scope, hence
// after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Variant)
Q_DECLARE_METATYPE(EConv)

class TestDispatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversions_data();
    void conversions();
    void nullObjectIsNullValue();
    void factoryCreatesByProgId();
    void unknownProgIdFails();
    void emptyHandleCallsDoNothing();
    void failuresRaiseDispatchError();
    void fixedNames();
};

// The rows set empty and null apart: an empty value converts to 0, empty text, an invalid date or
// no object, while a null converts to no object but raises as text or number. Text is not parsed,
// so "12" as a number is an error.
void TestDispatch::conversions_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<EConv>("conv");
    QTest::addColumn<QString>("expected");

    // The whole part counts days from 30 December 1899 and the fraction is the time of day, so
    // this is noon on 4 March 2024. QString::number() writes six significant digits by default,
    // which 45355.5 just fits; a longer value would be rounded in the expected text.
    const Variant date(COleDateTime(45355.5));
    QTest::newRow("empty as I4") << Variant() << EConv::I4 << "0";
    QTest::newRow("empty as text") << Variant() << EConv::Text << "";
    QTest::newRow("empty as date") << Variant() << EConv::Date << "invalid";
    QTest::newRow("empty as object") << Variant() << EConv::Object << "none";
    QTest::newRow("null as object") << Variant::Null() << EConv::Object << "none";
    QTest::newRow("null as text") << Variant::Null() << EConv::Text << "error";
    QTest::newRow("null as I4") << Variant::Null() << EConv::I4 << "error";
    QTest::newRow("I4") << Variant(-7) << EConv::I4 << "-7";
    // Uses 2 to show that a number need not be 1 to count as true.
    QTest::newRow("I4 as bool") << Variant(2) << EConv::Bool << "true";
    // The text is decimal: 0x210 is 2 * 256 + 16 = 528.
    QTest::newRow("I4 as text") << Variant(0x210) << EConv::Text << "528";
    QTest::newRow("I4 as date") << Variant(1) << EConv::Date << "error";
    // True becomes 1 here, not the -1 that OLE Automation uses for VARIANT_TRUE.
    QTest::newRow("bool as I4") << Variant(true) << EConv::I4 << "1";
    QTest::newRow("bool") << Variant(false) << EConv::Bool << "false";
    QTest::newRow("date") << date << EConv::Date << "45355.5";
    QTest::newRow("date as text") << date << EConv::Text << "error";
    QTest::newRow("text") << Variant(QStringLiteral("Grüße")) << EConv::Text << "Grüße";
    QTest::newRow("utf-8 literal") << Variant("IPF.Note") << EConv::Text << "IPF.Note";
    QTest::newRow("text as I4") << Variant("12") << EConv::I4 << "error";
    QTest::newRow("text as object") << Variant("x") << EConv::Object << "error";
}

void TestDispatch::conversions()
{
    QFETCH(Variant, value);
    QFETCH(EConv, conv);
    QFETCH(QString, expected);
    QCOMPARE(Convert(value, conv), expected);
}

void TestDispatch::nullObjectIsNullValue()
{
    // The braces matter: with round brackets the line would declare a function named none instead
    // of a variable.
    const Variant none{DispatchPtr()};
    QVERIFY(none.IsNull());
    const Variant object(CDispatchFactory::CreateObject(QString::fromLatin1(PROGID_UTILS)));
    QCOMPARE(object.GetType(), Variant::VT_DISPATCH);
    QVERIFY(object.ToDispatch());
}

void TestDispatch::factoryCreatesByProgId()
{
    CDispatchDriver session;
    QVERIFY(session.CreateDispatch(QString::fromLatin1(PROGID_SESSION)));
    QVERIFY(!session.IsNull());
    CDispatchDriver utils;
    // Written all in lower case, the identifier must still be found.
    QVERIFY(utils.CreateDispatch(QStringLiteral("redemption.mapiutils")));
    QVERIFY(!utils.IsNull());
    // Each creation is a new object.
    CDispatchDriver second;
    QVERIFY(second.CreateDispatch(QString::fromLatin1(PROGID_SESSION)));
    QVERIFY(second.GetDispatch() != session.GetDispatch());
}

// The same failure shows in two ways: the driver returns false, stays empty and fills in the error
// text, while the factory called directly raises. An empty identifier fails like an unknown one.
void TestDispatch::unknownProgIdFails()
{
    for (const QString& progId :
         {QStringLiteral("Redemption.RDOSessionX"), QStringLiteral("Outlook.Application"), QString()})
    {
        CDispatchDriver driver;
        QString error;
        QVERIFY(!driver.CreateDispatch(progId, &error));
        QVERIFY(driver.IsNull());
        QVERIFY(!error.isEmpty());
        QVERIFY(Raises([&] { CDispatchFactory::CreateObject(progId); }));
    }
}

// On a handle without an object, property reads and method calls return an empty Variant and do
// not raise. The typed wrappers turn that into false, a null handle or empty text.
void TestDispatch::emptyHandleCallsDoNothing()
{
    CRdoSessionRef session;
    QVERIFY(session.IsNull());
    QVERIFY(session.GetProperty(DISPID_SESSION_STORES).IsEmpty());
    QVERIFY(
        session.InvokeMethod(DISPID_SESSION_GET_STORE, {QStringLiteral("id"), OPEN_BEST_ACCESS}).IsEmpty());
    QVERIFY(!session.IsLoggedOn());
    QVERIFY(session.GetStores().IsNull());
    QVERIFY(session.GetStoreFromId(QStringLiteral("id"), OPEN_BEST_ACCESS).IsNull());
    // Each step of the chain yields another null handle, so callers can go down several levels and
    // test only the final result.
    QVERIFY(session.GetStores().Item(1).GetRootFolder().GetItems().Item(1).GetSubject().isEmpty());

    QVERIFY(session.CreateDispatch(QString::fromLatin1(PROGID_SESSION)));
    // Detaching hands the object over and leaves the driver empty; attaching the held pointer
    // makes the same driver usable again.
    const DispatchPtr held = session.DetachDispatch();
    QVERIFY(held);
    QVERIFY(session.IsNull());
    session.AttachDispatch(held);
    QVERIFY(!session.IsNull());
    session.ReleaseDispatch();
    QVERIFY(session.IsNull());
}

// The counterpart of the empty handle: here an object exists, so a call it cannot carry out
// raises. Asking whether it is logged on and setting the parent window work before any log-on.
void TestDispatch::failuresRaiseDispatchError()
{
    CRdoSessionRef session;
    QVERIFY(session.CreateDispatch(QString::fromLatin1(PROGID_SESSION)));
    QVERIFY(!session.IsLoggedOn());
    QVERIFY(Raises([&] { session.GetStores(); }));
    QVERIFY(Raises([&] { session.GetStoreFromId(QStringLiteral("x"), OPEN_BEST_ACCESS); }));
    QVERIFY(Raises([&] { session.GetProperty(0x7777); }));
    // The logged-on state can be read but not set from outside.
    QVERIFY(Raises([&] { session.SetProperty(DISPID_SESSION_LOGGED_ON, true); }));
    // The method is called without its arguments, which must raise, not fall back to defaults.
    QVERIFY(Raises([&] { session.InvokeMethod(DISPID_SESSION_GET_STORE); }));
    session.SetParentWindow(0x1234);
    QCOMPARE(session.GetProperty(DISPID_SESSION_PARENT_WINDOW).ToI4(), 0x1234);

    CDispatchDriver utils;
    QVERIFY(utils.CreateDispatch(QString::fromLatin1(PROGID_UTILS)));
    QVERIFY(Raises([&] { utils.InvokeMethod(1); }));
}

void TestDispatch::fixedNames()
{
    QCOMPARE(PropTagName(PROPTAG_SUBJECT),
             QString::fromLatin1(PROPTAG_NAME_PREFIX) + QStringLiteral("0x0037001F"));
    // The last ten characters are "0x" and eight hexadecimal digits, so the comparison leaves out
    // the prefix already checked above. Leading zeros are kept and letters are upper case.
    QCOMPARE(PropTagName(PROPTAG_NORMALIZED_SUBJECT).right(10), QStringLiteral("0x0E1D001F"));
    QCOMPARE(PropTagName(PROPTAG_TRANSPORT_HEADERS).right(10), QStringLiteral("0x007D001F"));
    // A single quote inside the id is doubled, so it's becomes it''s and does not end the quoted
    // text early.
    QCOMPARE(CRdoItemsRef::EntryIdQuery(QStringLiteral("it's")),
             QStringLiteral("Select * from Folder where \"EntryID\" = 'it''s'"));
}

QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
