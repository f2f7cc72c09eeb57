/*
 * Checks that a CJournalRecord writes one line of JSON that says the same as Qt's own JSON classes
 * would. One test runs texts that are hard to escape through a record and through QJsonDocument
 * and compares what comes back. The other builds a nested record by chained Add calls and compares
 * it with a QJsonObject written out by hand, also after a round trip through FromObject.
 */
#include "mailstore/journal/CJournalRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace
{
// What QJsonDocument makes of a text: written by it, then read back.
QJsonValue ThroughQt(const QString& text)
{
    const QByteArray line =
        QJsonDocument(QJsonObject{{QStringLiteral("t"), text}}).toJson(QJsonDocument::Compact);
    return QJsonDocument::fromJson(line).object().value(QStringLiteral("t"));
}
} // namespace

class tst_CJournalRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textsReadBackAsQtWritesThem_data()
    {
        QTest::addColumn<QString>("text");
        QString controls;
        // Starts at 0, so the text holds an embedded NUL as well as the newline that must not
        // break the record's line.
        for (char16_t c = 0; c < 0x20; ++c)
            controls += QChar(c);
        controls += QChar(0x7f);
        QTest::newRow("plain") << QStringLiteral("Inbox/2024");
        QTest::newRow("quotes and backslashes") << QStringLiteral(R"(a "b" \c\\ \u0041 /)");
        QTest::newRow("every control character") << controls;
        QTest::newRow("accents") << QStringLiteral("Entwürfe – Ærøskøbing");
        QTest::newRow("cjk next to ascii") << QStringLiteral("台北\"x\"日本語");
        QTest::newRow("astral") << QString::fromUtf8("Mail \xF0\x9F\x93\xAC!");
        QTest::newRow("lone surrogate") << (QStringLiteral("a") + QChar(0xd83d) + QStringLiteral("b"));
        QTest::newRow("empty") << QString(QLatin1String(""));
        QTest::newRow("null") << QString();
    }
    void textsReadBackAsQtWritesThem()
    {
        QFETCH(QString, text);
        CJournalRecord record;
        record.AddText(QLatin1StringView("t"), text).AddTexts(QLatin1StringView("l"), {text, text});
        const QByteArray line = record.Line();
        QVERIFY(line.endsWith('\n'));
        // A newline inside a text has to be escaped, because a reader that splits the journal at
        // newlines takes each line for one record.
        QCOMPARE(line.count('\n'), 1);
        const QJsonObject back = record.ToObject();
        QCOMPARE(back.value(QStringLiteral("t")), ThroughQt(text));
        QCOMPARE(back.value(QStringLiteral("l")).toArray(), QJsonArray({ThroughQt(text), ThroughQt(text)}));
        // Rows holding the code unit 0xd83d are compared with Qt's result alone. Besides the lone
        // surrogate that is the astral row, since U+1F4EC is stored as the pair d83d dcec.
        if (!text.contains(QChar(0xd83d)))
            QCOMPARE(back.value(QStringLiteral("t")).toString(), text);
    }

    void latin1BytesNullsAndNestedRecords()
    {
        QByteArray everyByte;
        // Counts in an int, as a char could not reach 256. Each byte must become the character of
        // the same number, so 0xe9 reads back as U+00E9.
        for (int b = 1; b < 256; ++b)
            everyByte += char(b);
        CJournalRecord inner;
        inner.AddBool(QLatin1StringView("yes"), true)
            .AddBool(QLatin1StringView("no"), false)
            .AddInt(QLatin1StringView("size"), -1234567890123LL);
        CJournalRecord field;
        // A null array becomes a JSON null, while an empty one that is not null becomes an empty
        // string.
        field.AddLatin1OrNull(QLatin1StringView("old"), QByteArray())
            .AddLatin1OrNull(QLatin1StringView("new"), everyByte)
            .AddLatin1OrNull(QLatin1StringView("empty"), QByteArray(""));
        CJournalRecord record;
        // AddObject and AddObjects nest under a name; AddFields puts the other record's members
        // straight into this one, so seq ends up beside before and fields.
        record.AddObject(QLatin1StringView("before"), inner)
            .AddObjects(QLatin1StringView("fields"), {field, field})
            .AddObjects(QLatin1StringView("none"), {})
            .AddObject(QLatin1StringView("unknown"), CJournalRecord())
            .AddValue(QLatin1StringView("any"), QJsonArray{1, QStringLiteral("x"), QJsonObject{{"k", 2.5}}})
            .AddFields(CJournalRecord().AddInt(QLatin1StringView("seq"), 7));

        const QJsonObject fieldObject{{QStringLiteral("old"), QJsonValue()},
                                      {QStringLiteral("new"), QString::fromLatin1(everyByte)},
                                      {QStringLiteral("empty"), QString(QLatin1String(""))}};
        const QJsonObject expected{
            {QStringLiteral("before"), QJsonObject{{QStringLiteral("yes"), true},
                                                   {QStringLiteral("no"), false},
                                                   {QStringLiteral("size"), qint64(-1234567890123LL)}}},
            {QStringLiteral("fields"), QJsonArray{fieldObject, fieldObject}},
            {QStringLiteral("none"), QJsonArray()},
            {QStringLiteral("unknown"), QJsonObject()},
            {QStringLiteral("any"), QJsonArray{1, QStringLiteral("x"), QJsonObject{{"k", 2.5}}}},
            {QStringLiteral("seq"), 7}};
        // QJsonObject compares by key, so the order in which the fields were added plays no part.
        QCOMPARE(record.ToObject(), expected);
        QCOMPARE(CJournalRecord::FromObject(expected).ToObject(), expected);
        QCOMPARE(CJournalRecord().Line(), QByteArray("{}\n"));
    }
};

QTEST_APPLESS_MAIN(tst_CJournalRecord)
#include "tst_CJournalRecord.moc"
