/*
 * Gives raw address header values to the address parser and compares the mailboxes it returns, in
 * their order, with the expected ones. Each mailbox is flattened to one string, so a single list
 * comparison checks names, addresses, order and count together.
 */
#include "mailstore/mime/CAddressParser.h"

#include <QTest>

class TestAddressParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readAddressList_data();
    void readAddressList();
};

void TestAddressParser::readAddressList_data()
{
    // Each mailbox as "name|address".
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("mailboxes");

    QTest::newRow("obsolete source route dropped")
        << QByteArray("<@a.example,@b.example:c@d.example>") << QStringList{"|c@d.example"};
    QTest::newRow("nested comment as name")
        << QByteArray("a@b.example (Anna (A.) Alpha)") << QStringList{"Anna (A.) Alpha|a@b.example"};
    QTest::newRow("name after the angle address")
        << QByteArray("<a@b.example> Anna") << QStringList{"Anna|a@b.example"};
    QTest::newRow("angles and separators inside quotes belong to the name")
        << QByteArray("\"x <y>; z\" <a@b.example>; c@d.example")
        << QStringList{"x <y>; z|a@b.example", "|c@d.example"};
    QTest::newRow("encoded word in a comment") << QByteArray("a@b.example (=?utf-8?q?J=C3=B6rg?=)")
                                               << QStringList{QString::fromUtf8("Jörg|a@b.example")};
    // The group has no members and the entries between the commas are blank, so just one mailbox
    // comes out.
    QTest::newRow("empty group and empty entries")
        << QByteArray("list:;, ,a@b.example,,") << QStringList{"|a@b.example"};

    // Every comment opened and none closed: one mailbox, read in time linear in the length.
    QByteArray comments;
    // The first "x" is the address and its bracket opens the comment; mid(3) drops those three
    // characters, and the remaining 99999 repeats, inner brackets included, are the name.
    for (int i = 0; i < 100000; ++i)
        comments += "x (";
    QTest::newRow("100000 unclosed comments")
        << comments << QStringList{QString::fromLatin1(comments.mid(3)).trimmed() + QStringLiteral("|x")};
}

void TestAddressParser::readAddressList()
{
    QFETCH(QByteArray, value);
    QStringList mailboxes;
    for (const ST_MAILBOX& mailbox : CAddressParser::ReadAddressList(value))
        mailboxes.append(mailbox.Name + QLatin1Char('|') + mailbox.Address);
    QTEST(mailboxes, "mailboxes");
}

QTEST_GUILESS_MAIN(TestAddressParser)
#include "tst_CAddressParser.moc"
