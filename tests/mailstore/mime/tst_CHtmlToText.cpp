/*
 * Converts HTML strings to plain text and compares the result exactly, with rows for odd character
 * references, dropped content and a long input.
 */
#include "mailstore/mime/CHtmlToText.h"

#include <QTest>

class TestHtmlToText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convert_data();
    void convert();
};

void TestHtmlToText::convert_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    // 150 becomes an en dash, 0x9D stays as it is, the three invalid numbers each become U+FFFD,
    // and the last reference counts without its semicolon.
    QTest::newRow("numeric references: C1 as Windows-1252, astral, invalid")
        << "&#150;&#x9D;&#128512;&#0;&#xD800;&#99999999;&#65"
        << QString::fromUtf8("–\u009D😀\uFFFD\uFFFD\uFFFDA");
    QTest::newRow("title dropped, unclosed comment drops the rest") << "<title>T</title>body<!-- <p>x"
                                                                    << "body";

    QString html;
    QString text;
    for (int i = 0; i < 100000; ++i)
    {
        html += QStringLiteral("a&#150;&bogus<p><a href=\"x>y\">");
        // An opening p alone adds no line break here.
        text += QString::fromUtf8("a–&bogus");
    }
    QTest::newRow("100000 references and tags") << html << text;
}

void TestHtmlToText::convert()
{
    QFETCH(QString, html);
    QTEST(CHtmlToText::Convert(html), "text");
}

QTEST_GUILESS_MAIN(TestHtmlToText)
#include "tst_CHtmlToText.moc"
