/*
 * Turns HTML into plain text in one forward scan, without building a tree. Convert copies text
 * through appendText, which collapses blanks, has AppendEntity decode references, and skips
 * markup, keeping only the line breaks that certain tags imply. Script, style and title content is
 * dropped when its closing tag exists. TidyLines then cleans up the surplus breaks, so the scan
 * can add them freely. Malformed input is not rejected: what is not recognised as a reference or a
 * tag stays as text.
 */
#include "mailstore/mime/CHtmlToText.h"

#include "mailstore/mime/CRfc2047Decoder.h"

#include <QHash>
#include <QStringList>

#include <iterator>

namespace
{
struct SEntity
{
    const char* Name;
    char16_t Code;
};

const SEntity kEntities[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", 0x00A0},   {"euro", 0x20AC},   {"hellip", 0x2026}, {"mdash", 0x2014},  {"ndash", 0x2013},
    {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
    {"bdquo", 0x201E},  {"bull", 0x2022},   {"trade", 0x2122},  {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"permil", 0x2030}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"OElig", 0x0152},  {"oelig", 0x0153},
    {"Scaron", 0x0160}, {"scaron", 0x0161}, {"Yuml", 0x0178},   {"fnof", 0x0192},   {"circ", 0x02C6},
    {"tilde", 0x02DC},  {"ensp", 0x2002},   {"emsp", 0x2003},   {"thinsp", 0x2009}, {"zwnj", 0x200C},
    {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},    {"larr", 0x2190},   {"rarr", 0x2192},
    {"uarr", 0x2191},   {"darr", 0x2193},   {"hearts", 0x2665}, {"minus", 0x2212},  {"infin", 0x221E},
    {"ne", 0x2260},     {"le", 0x2264},     {"ge", 0x2265},     {"alpha", 0x03B1},  {"beta", 0x03B2},
    {"pi", 0x03C0},     {"mu", 0x03BC},     {"Omega", 0x03A9},  {"zcaron", 0x017E}, {"Zcaron", 0x017D},
};

// HTML 4 names of U+00A1..U+00FF in order.
const char* const kLatin1Entities[] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",
    "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34",
    "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave",
    "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve",
    "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",
    "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",
    "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The table is built on the first call and then shared. Keys keep their case, because "dagger" and
// "Dagger" are different characters.
const QHash<QString, char32_t>& EntityTable()
{
    static const QHash<QString, char32_t> s_table = []
    {
        QHash<QString, char32_t> table;
        for (const SEntity& e : kEntities)
            table.insert(QString::fromLatin1(e.Name), e.Code);
        // The position in the list is the code, so an entry added, removed or moved would shift
        // all those after it: "copy" at index 8 gives 0xA9.
        for (int i = 0; i < int(std::size(kLatin1Entities)); ++i)
            table.insert(QString::fromLatin1(kLatin1Entities[i]), char32_t(0xA1 + i));
        return table;
    }();
    return s_table;
}

// Decodes the entity at html[pos] == '&'; appends its text and returns the index after it, or
// returns pos when it is not an entity.
qsizetype AppendEntity(const QString& html, qsizetype pos, QString& out)
{
    const qsizetype n = html.size();
    qsizetype i = pos + 1;
    if (i < n && html[i] == u'#')
    {
        ++i;
        const bool hex = i < n && (html[i] == u'x' || html[i] == u'X');
        if (hex)
            ++i;
        const qsizetype digitsStart = i;
        auto isDigit = [hex](QChar d)
        {
            const char16_t u = d.unicode();
            return (u >= '0' && u <= '9') || (hex && ((u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')));
        };
        // Eight digits at most fit a 32-bit number even in hex, so the conversion below cannot
        // overflow; a ninth digit stays behind as text.
        while (i < n && i - digitsStart < 8 && isDigit(html[i]))
            ++i;
        if (i == digitsStart)
            return pos;
        bool ok = false;
        uint code = html.mid(digitsStart, i - digitsStart).toUInt(&ok, hex ? 16 : 10);
        // The semicolon is optional after a number, unlike after a name.
        if (i < n && html[i] == u';')
            ++i;
        // Zero, values beyond Unicode and lone surrogates become the replacement character, so the
        // output stays valid text.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        else if (code >= 0x80 && code < 0xA0)
            code = CRfc2047Decoder::Windows1252Char(uchar(code))
                       .unicode(); // what browsers do with these references
        out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        return i;
    }
    const qsizetype nameStart = i;
    // The limit of ten characters is above the longest name in the tables and keeps a failed
    // attempt cheap, however long the word after the "&".
    while (i < n && i - nameStart < 10 && html[i].unicode() < 128 && html[i].isLetterOrNumber())
        ++i;
    // Requiring the semicolon leaves a query string such as "?x=1&copy=2" unchanged.
    if (i == nameStart || i >= n || html[i] != u';')
        return pos;
    const auto found = EntityTable().constFind(html.mid(nameStart, i - nameStart));
    if (found == EntityTable().constEnd())
        return pos;
    const char32_t code = found.value();
    out += QString::fromUcs4(&code, 1);
    return i + 1;
}

// Expects a lower-case name, since the comparison is exact; Convert lowers the tag before it asks.
bool IsBlockTag(const QString& tag)
{
    static const char* const kBlocks[] = {
        "p",     "div",     "li",         "tr",      "h1",     "h2",     "h3",     "h4",  "h5",
        "h6",    "table",   "blockquote", "pre",     "ul",     "ol",     "dl",     "dt",  "dd",
        "title", "address", "section",    "article", "header", "footer", "center", "form"};
    for (const char* block : kBlocks)
        if (tag == QLatin1String(block))
            return true;
    return false;
}

// Tidies converted text: blanks around line breaks dropped, at most one empty line in a row,
// no leading or trailing empty lines.
QString TidyLines(const QString& text)
{
    const QStringList lines = text.split(u'\n');
    QStringList kept;
    // Starting as if an empty line had just been seen drops the leading ones: "\na\n\n\nb\n"
    // becomes "a\n\nb".
    bool lastEmpty = true;
    for (const QString& line : lines)
    {
        // Qt counts the no-break space as white space, so a line holding nothing but "&nbsp;" is
        // empty here as well.
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
        {
            if (!lastEmpty)
                kept.append(QString());
            lastEmpty = true;
        }
        else
        {
            kept.append(trimmed);
            lastEmpty = false;
        }
    }
    while (!kept.isEmpty() && kept.back().isEmpty())
        kept.removeLast();
    return kept.join(u'\n');
}
} // namespace

QString CHtmlToText::Convert(const QString& html)
{
    QString out;
    out.reserve(html.size() / 2);
    const qsizetype n = html.size();
    // A blank is only remembered here and written when a visible character follows, so runs
    // collapse to one space, even across tags.
    bool pendingSpace = false;
    // Elements whose closing tag was searched for and is absent from the rest of the text; a
    // second search would fail too, so it is not repeated (keeps the conversion linear).
    QHash<QString, bool> missingEnd;
    auto appendText = [&](QChar c)
    {
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f')
        {
            pendingSpace = true;
            return;
        }
        // No space is written at the start of the text or of a line. A no-break space is not in
        // the list above and is copied like a letter.
        if (pendingSpace && !out.isEmpty() && !out.endsWith(u'\n'))
            out += u' ';
        pendingSpace = false;
        out += c;
    };
    auto lineBreak = [&]
    {
        out += u'\n';
        // Forgets a blank seen before the break, so that it does not turn up on the next line.
        pendingSpace = false;
    };

    qsizetype i = 0;
    while (i < n)
    {
        const QChar c = html[i];
        if (c == u'&')
        {
            QString entity;
            const qsizetype next = AppendEntity(html, i, entity);
            if (next > i)
            {
                // Decoded characters take the same path as plain text, so "&#32;" collapses like a
                // typed space. A decoded "<" is not scanned again and cannot open a tag.
                for (const QChar e : entity)
                    appendText(e);
                i = next;
                continue;
            }
            appendText(c);
            ++i;
            continue;
        }
        if (c != u'<')
        {
            appendText(c);
            ++i;
            continue;
        }
        // Comments, declarations and processing instructions.
        if (QStringView(html).sliced(i).startsWith(u"<!--"))
        {
            // The search starts behind the opening "<!--", so its own dashes cannot close it. A
            // comment without an end swallows the rest of the text.
            const qsizetype end = html.indexOf(QStringLiteral("-->"), i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        qsizetype j = i + 1;
        const bool closing = j < n && html[j] == u'/';
        if (closing)
            ++j;
        const qsizetype nameStart = j;
        while (j < n && html[j].unicode() < 128 && (html[j].isLetterOrNumber() || html[j] == u'-'))
            ++j;
        // "<!" and "<?" pass with an empty name, so a doctype is skipped like a tag but matches
        // none of the names tested below.
        if (j == nameStart && !(j < n && (html[j] == u'!' || html[j] == u'?')))
        {
            appendText(c); // a lone "<" in text
            ++i;
            continue;
        }
        const QString tag = html.mid(nameStart, j - nameStart).toLower();
        // The end of the tag, skipping quoted attribute values.
        QChar quote;
        // A ">" inside quotes does not end the tag: in <a title="x>y"> the scan stops at the last
        // one.
        while (j < n)
        {
            const QChar t = html[j];
            if (!quote.isNull())
            {
                if (t == quote)
                    quote = QChar();
            }
            else if (t == u'"' || t == u'\'')
                quote = t;
            else if (t == u'>')
                break;
            ++j;
        }
        // A tag cut off by the end of the text is dropped with everything after its "<".
        i = j < n ? j + 1 : n;

        if (!closing && (tag == u"script" || tag == u"style" || tag == u"title"))
        {
            // The ">" is left out of the search text so that "</script >" matches too; the real
            // end is looked up afterwards.
            const QString end = QStringLiteral("</") + tag;
            if (!missingEnd.value(tag))
            {
                const qsizetype endAt = html.indexOf(end, i, Qt::CaseInsensitive);
                if (endAt >= 0)
                {
                    const qsizetype close = html.indexOf(u'>', endAt);
                    i = close < 0 ? n : close + 1;
                    if (tag == u"title")
                        lineBreak();
                    continue;
                }
                // Without a closing tag only the opening tag is skipped, and what follows is
                // converted as ordinary text instead of being lost.
                missingEnd.insert(tag, true);
            }
            continue;
        }
        // A block element breaks the line at its closing tag only, so "<p>a</p><p>b</p>" gives
        // "a\nb\n", and TidyLines removes the last break. "<br/>" matches as well, because the
        // name scan stops at the slash.
        if (tag == u"br" || tag == u"hr")
            lineBreak();
        else if (closing && IsBlockTag(tag))
            lineBreak();
    }
    return TidyLines(out);
}
