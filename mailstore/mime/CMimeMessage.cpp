#include "mailstore/mime/CMimeMessage.h"

#include <gmime/gmime.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QStringDecoder>
#include <QTimeZone>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>

namespace
{
// ---------------------------------------------------------------------------------------------
// GMime set-up

GMimeParserOptions* ParserOptions()
{
    static std::once_flag s_once;
    static GMimeParserOptions* s_options = nullptr;
    std::call_once(
        s_once,
        []
        {
            g_mime_init();
            s_options = g_mime_parser_options_new();
            g_mime_parser_options_set_rfc2047_compliance_mode(s_options, GMIME_RFC_COMPLIANCE_LOOSE);
            g_mime_parser_options_set_address_compliance_mode(s_options, GMIME_RFC_COMPLIANCE_LOOSE);
            g_mime_parser_options_set_parameter_compliance_mode(s_options, GMIME_RFC_COMPLIANCE_LOOSE);
            static const char* s_fallback[] = {"UTF-8", "windows-1252", nullptr};
            g_mime_parser_options_set_fallback_charsets(s_options, s_fallback);
        });
    return s_options;
}

// ---------------------------------------------------------------------------------------------
// Bytes to text

// Windows-1252 for 0x80..0x9F; its five holes keep their C1 code points so nothing is lost.
const char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString DecodeWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes)
    {
        const uchar b = uchar(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(kWindows1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

bool IsAscii(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// Text of bytes whose charset is unknown or untrustworthy: UTF-8 when they are valid UTF-8,
// else Windows-1252 (which reads every byte, so no message is lost).
QString DecodeFallback(QByteArrayView bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (!decoder.hasError())
        return text;
    return DecodeWindows1252(bytes);
}

QByteArray CanonicalCharset(QByteArrayView charset)
{
    QByteArray name = charset.trimmed().toByteArray().toLower();
    if (name.size() >= 2 && (name.startsWith('"') || name.startsWith('\'')) && name.back() == name.front())
        name = name.mid(1, name.size() - 2).trimmed();
    // RFC 2231 language suffix ("utf-8*en").
    const qsizetype star = name.indexOf('*');
    if (star >= 0)
        name.truncate(star);
    return name;
}

// Text of bytes in a named charset; falls back as DecodeFallback when the charset is unknown to
// the system or the bytes are not valid in it.
QString DecodeCharset(QByteArrayView bytes, QByteArrayView charset)
{
    const QByteArray name = CanonicalCharset(charset);
    if (name.isEmpty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
        name == "ansi_x3.4-1968" || name == "unknown-8bit" || name == "x-unknown")
        return DecodeFallback(bytes);
    // Mail labelled Latin-1 is in practice Windows-1252, a superset for every printable byte.
    static const QByteArrayView kLatin[] = {
        "iso-8859-1", "iso8859-1",  "iso_8859-1",   "latin1", "latin-1",  "l1",      "cp819",
        "ibm819",     "iso-ir-100", "windows-1252", "cp1252", "x-cp1252", "win-1252"};
    for (const QByteArrayView latin : kLatin)
        if (name == latin)
            return DecodeWindows1252(bytes);
    if (bytes.isEmpty())
        return {};

    ParserOptions();
    const char* iconvName = g_mime_charset_iconv_name(name.constData());
    gsize read = 0;
    gsize written = 0;
    GError* error = nullptr;
    gchar* utf8 = g_convert(bytes.data(), gssize(bytes.size()), "UTF-8", iconvName, &read, &written, &error);
    if (error || !utf8 || read != gsize(bytes.size()))
    {
        if (error)
            g_error_free(error);
        g_free(utf8);
        return DecodeFallback(bytes);
    }
    QString text = QString::fromUtf8(utf8, qsizetype(written));
    g_free(utf8);
    return text;
}

// ---------------------------------------------------------------------------------------------
// RFC 2047 header text

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray DecodeQ(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '_')
            out.append(' ');
        else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0)
        {
            out.append(char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        }
        else
            out.append(c);
    }
    return out;
}

QByteArray DecodeB(QByteArrayView text)
{
    // Lenient: stray characters are skipped and missing padding is accepted.
    return QByteArray::fromBase64(text.toByteArray());
}

struct SEncodedWord
{
    QByteArray Charset;
    QByteArray Bytes;
    qsizetype End = 0; // index just past "?="
};

// Reads "=?charset?Q|B?text?=" starting at pos (which points at "=?"). noCloseBefore carries,
// from one call to the next, the end of a stretch already searched in vain for "?=", so that a
// long run of unclosed words is read in linear time.
std::optional<SEncodedWord> ReadEncodedWord(QByteArrayView value, qsizetype pos, qsizetype& noCloseBefore)
{
    const qsizetype n = value.size();
    qsizetype i = pos + 2;
    const qsizetype charsetStart = i;
    while (i < n && value[i] != '?' && value[i] != ' ' && value[i] != '\t' && uchar(value[i]) > 32 &&
           i - charsetStart < 64)
        ++i;
    if (i >= n || value[i] != '?' || i == charsetStart)
        return std::nullopt;
    const QByteArrayView charset = value.sliced(charsetStart, i - charsetStart);
    ++i;
    if (i + 1 >= n || value[i + 1] != '?')
        return std::nullopt;
    const char encoding = value[i];
    if (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b')
        return std::nullopt;
    i += 2;
    const qsizetype textStart = i;
    if (textStart < noCloseBefore)
        return std::nullopt;
    while (i + 1 < n && !(value[i] == '?' && value[i + 1] == '='))
    {
        if (value[i] == ' ' || value[i] == '\t' || value[i] == '\r' || value[i] == '\n')
        {
            noCloseBefore = i;
            return std::nullopt;
        }
        ++i;
    }
    if (i + 1 >= n)
    {
        noCloseBefore = n;
        return std::nullopt;
    }
    const QByteArrayView text = value.sliced(textStart, i - textStart);
    SEncodedWord word;
    word.Charset = CanonicalCharset(charset);
    word.Bytes = (encoding == 'Q' || encoding == 'q') ? DecodeQ(text) : DecodeB(text);
    word.End = i + 2;
    return word;
}

bool IsBlank(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

// Unstructured header text to Qt text: RFC 2047 words decoded (also when glued to other text,
// as real mail has them), adjacent words of one charset joined before conversion so split
// multi-byte characters survive, raw 8-bit text read by the fallback, CR, LF and NUL removed.
QString DecodeHeaderText(QByteArrayView value)
{
    QByteArray unfolded;
    unfolded.reserve(value.size());
    for (const char c : value)
        if (c != '\r' && c != '\n' && c != '\0')
            unfolded.append(c);
    const QByteArrayView v(unfolded);

    QString result;
    QByteArray pendingBytes;
    QByteArray pendingCharset;
    bool havePending = false;
    auto flush = [&]
    {
        if (havePending)
            result += DecodeCharset(pendingBytes, pendingCharset);
        pendingBytes.clear();
        havePending = false;
    };

    qsizetype textStart = 0;
    qsizetype search = 0;
    bool lastWasWord = false;
    qsizetype noCloseBefore = 0;
    while (true)
    {
        const qsizetype p = v.indexOf(QByteArrayView("=?"), search);
        if (p < 0)
            break;
        const std::optional<SEncodedWord> word = ReadEncodedWord(v, p, noCloseBefore);
        if (!word)
        {
            search = p + 2;
            continue;
        }
        const QByteArrayView between = v.sliced(textStart, p - textStart);
        if (!(lastWasWord && IsBlank(between)))
        {
            flush();
            result += DecodeFallback(between);
        }
        if (havePending && pendingCharset != word->Charset)
            flush();
        pendingCharset = word->Charset;
        pendingBytes += word->Bytes;
        havePending = true;
        lastWasWord = true;
        textStart = search = word->End;
    }
    flush();
    result += DecodeFallback(v.sliced(textStart));
    return result.trimmed();
}

// ---------------------------------------------------------------------------------------------
// Header block

bool IsFieldNameChar(char c)
{
    return uchar(c) > 32 && uchar(c) < 127 && c != ':';
}

// Length of the field name when line starts a header field ("Name:" or "Name :"), else 0.
qsizetype FieldNameLength(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && IsFieldNameChar(line[i]))
        ++i;
    const qsizetype nameLength = i;
    if (nameLength == 0)
        return 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return (i < line.size() && line[i] == ':') ? nameLength : 0;
}

struct SLine
{
    QByteArrayView Text; // without the line end
    qsizetype Next = 0;  // start of the next line
};

SLine ReadLine(QByteArrayView raw, qsizetype pos)
{
    const qsizetype lf = raw.indexOf('\n', pos);
    const qsizetype end = lf < 0 ? raw.size() : lf;
    qsizetype textEnd = end;
    if (textEnd > pos && raw[textEnd - 1] == '\r')
        --textEnd;
    return {raw.sliced(pos, textEnd - pos), lf < 0 ? raw.size() : lf + 1};
}

// Calls f(name, rawValue) for each field of a header block in order until f returns false.
// The raw value keeps its folding; lines that are neither fields nor continuations are skipped,
// as GMime skips them.
template <typename F> void ForEachField(QByteArrayView block, F&& f)
{
    qsizetype pos = 0;
    QByteArrayView name;
    qsizetype valueStart = -1;
    qsizetype valueEnd = -1;
    auto report = [&]() -> bool
    {
        if (valueStart < 0)
            return true;
        const bool more = f(name, block.sliced(valueStart, valueEnd - valueStart));
        valueStart = -1;
        return more;
    };
    while (pos < block.size())
    {
        const SLine line = ReadLine(block, pos);
        if (line.Text.isEmpty())
            break;
        const char first = line.Text[0];
        if ((first == ' ' || first == '\t') && valueStart >= 0)
        {
            valueEnd = (line.Text.data() - block.data()) + line.Text.size();
        }
        else
        {
            if (!report())
                return;
            const qsizetype nameLength = FieldNameLength(line.Text);
            if (nameLength > 0)
            {
                name = line.Text.first(nameLength);
                const qsizetype colon = line.Text.indexOf(':', nameLength);
                valueStart = (line.Text.data() - block.data()) + colon + 1;
                valueEnd = (line.Text.data() - block.data()) + line.Text.size();
            }
        }
        pos = line.Next;
    }
    report();
}

bool NameIs(QByteArrayView name, QByteArrayView wanted)
{
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

QByteArrayView FirstField(QByteArrayView block, QByteArrayView wanted, bool* found = nullptr)
{
    QByteArrayView value;
    bool seen = false;
    ForEachField(block,
                 [&](QByteArrayView name, QByteArrayView v)
                 {
                     if (!NameIs(name, wanted))
                         return true;
                     value = v;
                     seen = true;
                     return false;
                 });
    if (found)
        *found = seen;
    return value;
}

QByteArray Unfolded(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value)
        if (c != '\r' && c != '\n')
            out.append(c);
    return out.trimmed();
}

// ---------------------------------------------------------------------------------------------
// Addresses

struct SMailbox
{
    QString Name;
    QString Address;
};

// The words of a display-name phrase: quoted strings unquoted, comments dropped, runs of blanks
// made one space, then RFC 2047 words decoded (also inside quotes, as clients write them).
QString DecodePhrase(QByteArrayView phrase)
{
    QByteArray words;
    int comment = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < phrase.size(); ++i)
    {
        const char c = phrase[i];
        if (quoted)
        {
            if (c == '\\' && i + 1 < phrase.size())
                words.append(phrase[++i]);
            else if (c == '"')
                quoted = false;
            else
                words.append(c);
        }
        else if (comment > 0)
        {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
        }
        else if (c == '"')
            quoted = true;
        else if (c == '(')
            ++comment;
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        {
            if (!words.isEmpty() && !words.endsWith(' '))
                words.append(' ');
        }
        else
            words.append(c);
    }
    return DecodeHeaderText(words);
}

// The text of the first comment in a piece ("a@b (Name)"), decoded.
QString FirstComment(QByteArrayView piece)
{
    const qsizetype open = piece.indexOf('(');
    if (open < 0)
        return {};
    int depth = 0;
    for (qsizetype i = open; i < piece.size(); ++i)
    {
        if (piece[i] == '\\')
            ++i;
        else if (piece[i] == '(')
            ++depth;
        else if (piece[i] == ')' && --depth == 0)
            return DecodeHeaderText(piece.sliced(open + 1, i - open - 1));
    }
    return DecodeHeaderText(piece.sliced(open + 1));
}

QByteArray WithoutComments(QByteArrayView text)
{
    QByteArray out;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\\' && depth > 0)
            ++i;
        else if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            out.append(c);
    }
    return out;
}

SMailbox ReadMailbox(QByteArrayView piece)
{
    SMailbox mailbox;
    // The angle address is the last "<...>" outside quotes and comments.
    qsizetype open = -1;
    qsizetype close = -1;
    bool quoted = false;
    int comment = 0;
    for (qsizetype i = 0; i < piece.size(); ++i)
    {
        const char c = piece[i];
        if (c == '\\' && (quoted || comment > 0))
            ++i;
        else if (quoted)
            quoted = c != '"';
        else if (c == '"' && comment == 0)
            quoted = true;
        else if (c == '(')
            ++comment;
        else if (c == ')' && comment > 0)
            --comment;
        else if (comment == 0 && c == '<')
        {
            open = i;
            close = -1;
        }
        else if (comment == 0 && c == '>' && open >= 0 && close < 0)
            close = i;
    }
    if (open >= 0)
    {
        const qsizetype end = close >= 0 ? close : piece.size();
        QByteArray address = WithoutComments(piece.sliced(open + 1, end - open - 1));
        // Obsolete source route "@a,@b:user@host".
        if (address.startsWith('@') && address.contains(':'))
            address = address.mid(address.indexOf(':') + 1);
        mailbox.Address = DecodeFallback(address);
        mailbox.Name = DecodePhrase(piece.first(open));
        if (mailbox.Name.isEmpty() && close >= 0)
            mailbox.Name = DecodePhrase(piece.sliced(close + 1));
    }
    else
    {
        mailbox.Address = DecodeFallback(WithoutComments(piece));
        mailbox.Name = FirstComment(piece);
    }
    return mailbox;
}

// The mailboxes of an address-list field, groups flattened. Lenient: a piece with neither "@"
// nor "<" is the first half of an unquoted "Last, First <addr>" and is joined to the next one
// (only ever two pieces, so a list of bare words stays linear).
QList<SMailbox> ReadAddressList(QByteArrayView value)
{
    const QByteArray v = Unfolded(value);
    QList<QByteArray> pieces;
    QByteArray current;
    bool quoted = false;
    int comment = 0;
    bool angle = false;
    for (qsizetype i = 0; i < v.size(); ++i)
    {
        const char c = v[i];
        if (c == '\\' && (quoted || comment > 0) && i + 1 < v.size())
        {
            current.append(c);
            current.append(v[++i]);
            continue;
        }
        if (quoted)
            quoted = c != '"';
        else if (comment > 0)
        {
            if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
        }
        else if (c == '"')
            quoted = true;
        else if (c == '(')
            ++comment;
        else if (c == '<')
            angle = true;
        else if (c == '>')
            angle = false;
        else if (!angle && (c == ',' || c == ';'))
        {
            pieces.append(current);
            current.clear();
            continue;
        }
        else if (!angle && c == ':')
        {
            // A group's display name ends here; its members follow.
            current.clear();
            continue;
        }
        current.append(c);
    }
    pieces.append(current);

    QList<SMailbox> mailboxes;
    QByteArray carried;
    for (qsizetype i = 0; i < pieces.size(); ++i)
    {
        QByteArray piece = carried.isEmpty() ? pieces[i] : carried + ',' + pieces[i];
        carried.clear();
        if (piece.trimmed().isEmpty())
            continue;
        const bool joined = piece.size() > pieces[i].size();
        if (!joined && !piece.contains('@') && !piece.contains('<') && i + 1 < pieces.size() &&
            !pieces[i + 1].trimmed().isEmpty())
        {
            carried = piece;
            continue;
        }
        SMailbox mailbox = ReadMailbox(piece);
        if (!mailbox.Address.isEmpty() || !mailbox.Name.isEmpty())
            mailboxes.append(mailbox);
    }
    return mailboxes;
}

// ---------------------------------------------------------------------------------------------
// Dates

COleDateTime ReadDate(QByteArrayView value)
{
    const QByteArray text = Unfolded(value); // NUL-terminated; an inner NUL just ends it early
    if (text.isEmpty())
        return COleDateTime::Invalid();
    ParserOptions();
    GDateTime* date = g_mime_utils_header_decode_date(text.constData());
    if (!date)
        return COleDateTime::Invalid();
    const qint64 seconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return COleDateTime::FromDateTime(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()));
}

// The date of a Received field: the text after its last ";".
COleDateTime ReadReceivedDate(QByteArrayView value)
{
    const qsizetype semicolon = value.lastIndexOf(';');
    if (semicolon < 0)
        return COleDateTime::Invalid();
    return ReadDate(value.sliced(semicolon + 1));
}

// ---------------------------------------------------------------------------------------------
// HTML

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

const QHash<QString, char32_t>& EntityTable()
{
    static const QHash<QString, char32_t> s_table = []
    {
        QHash<QString, char32_t> table;
        for (const SEntity& e : kEntities)
            table.insert(QString::fromLatin1(e.Name), e.Code);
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
        while (i < n && i - digitsStart < 8 && isDigit(html[i]))
            ++i;
        if (i == digitsStart)
            return pos;
        bool ok = false;
        uint code = html.mid(digitsStart, i - digitsStart).toUInt(&ok, hex ? 16 : 10);
        if (i < n && html[i] == u';')
            ++i;
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        else if (code >= 0x80 && code < 0xA0)
            code = kWindows1252High[code - 0x80]; // what browsers do with these references
        out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        return i;
    }
    const qsizetype nameStart = i;
    while (i < n && i - nameStart < 10 && html[i].unicode() < 128 && html[i].isLetterOrNumber())
        ++i;
    if (i == nameStart || i >= n || html[i] != u';')
        return pos;
    const auto found = EntityTable().constFind(html.mid(nameStart, i - nameStart));
    if (found == EntityTable().constEnd())
        return pos;
    const char32_t code = found.value();
    out += QString::fromUcs4(&code, 1);
    return i + 1;
}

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
    bool lastEmpty = true;
    for (const QString& line : lines)
    {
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

// ---------------------------------------------------------------------------------------------
// MIME tree helpers

QByteArray DecodedContent(GMimeObject* object)
{
    GMimeStream* stream = g_mime_stream_mem_new();
    if (GMIME_IS_PART(object))
    {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
        if (content)
            g_mime_data_wrapper_write_to_stream(content, stream);
    }
    else if (GMIME_IS_MESSAGE_PART(object))
    {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream);
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    QByteArray result(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(stream);
    return result;
}

bool TypeIs(GMimeObject* object, const char* type, const char* subtype)
{
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

QString FileNameOf(GMimeObject* object)
{
    const char* name = nullptr;
    if (GMIME_IS_PART(object))
        name = g_mime_part_get_filename(GMIME_PART(object));
    else
    {
        name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (!name)
            name = g_mime_object_get_content_type_parameter(object, "name");
    }
    return name ? QString::fromUtf8(name).trimmed() : QString();
}

bool IsAttachmentDisposition(GMimeObject* object)
{
    const char* disposition = g_mime_object_get_disposition(object);
    return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

bool IsAttachment(GMimeObject* object)
{
    if (GMIME_IS_MULTIPART(object))
        return false;
    return IsAttachmentDisposition(object) || !FileNameOf(object).isEmpty();
}

// Leaves and attached messages of a tree in order; attached messages are not entered.
template <typename F> void ForEachLeaf(GMimeObject* object, F&& f, int depth = 0)
{
    if (!object || depth > 64)
        return;
    if (GMIME_IS_MULTIPART(object))
    {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            ForEachLeaf(g_mime_multipart_get_part(multipart, i), f, depth + 1);
        return;
    }
    f(object);
}

QString PartText(GMimeObject* part)
{
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    return DecodeCharset(DecodedContent(part), charset ? QByteArrayView(charset) : QByteArrayView());
}

// The value of each "Name:" line of a text of header-like fields (delivery-status, MDN, iCalendar).
QList<QByteArray> FieldValues(const QByteArray& text, QByteArrayView name)
{
    QList<QByteArray> values;
    qsizetype pos = 0;
    while (pos < text.size())
    {
        const SLine line = ReadLine(text, pos);
        const QByteArrayView t = line.Text.trimmed();
        if (t.size() > name.size() && t.first(name.size()).compare(name, Qt::CaseInsensitive) == 0)
        {
            const QByteArrayView rest = t.sliced(name.size()).trimmed();
            if (rest.startsWith(':'))
                values.append(rest.sliced(1).trimmed().toByteArray().toLower());
        }
        pos = line.Next;
    }
    return values;
}

} // namespace

// -------------------------------------------------------------------------------------------------

struct CMimeMessage::SImpl
{
    QByteArray Raw;
    qsizetype HeaderLength = 0;

    // The GMime tree, made on first need from Input: the MIME fields of the header block, an
    // empty line and the body. GMime reads Input's bytes in place, so Input lives as long as
    // the tree.
    bool TreeTried = false;
    QByteArray Input;
    qsizetype InputBodyOffset = 0;
    GByteArray* InputView = nullptr;
    GMimeStream* Stream = nullptr;
    GMimeMessage* Message = nullptr;

    std::optional<SMailbox> Sender;
    std::optional<QString> Body;
    std::optional<QString> MessageClass;
    std::optional<QList<ST_MIME_ATTACHMENT>> Attachments;

    ~SImpl()
    {
        if (Message)
            g_object_unref(Message);
        if (Stream)
            g_object_unref(Stream);
        if (InputView)
            g_byte_array_free(InputView, FALSE); // the bytes belong to Input
    }

    QByteArrayView Headers() const { return QByteArrayView(Raw).first(HeaderLength); }

    const SMailbox& FirstSender()
    {
        if (!Sender)
        {
            const QList<SMailbox> from = ReadAddressList(FirstField(Headers(), "From"));
            Sender = from.isEmpty() ? SMailbox() : from.front();
        }
        return *Sender;
    }

    // The bytes after the header block.
    QByteArrayView BodyBytes() const
    {
        return Input.isNull() ? QByteArrayView(Raw).sliced(HeaderLength)
                              : QByteArrayView(Input).sliced(InputBodyOffset);
    }

    GMimeObject* Root()
    {
        // Without a header block the text is no MIME message; GMime would refuse it or, worse,
        // read some body lines as headers that the header scan did not see.
        if (!TreeTried && HeaderLength == 0)
            TreeTried = true;
        if (!TreeTried)
        {
            TreeTried = true;
            // GMime is given only the fields that shape the MIME tree: the others are read here,
            // and GMime's own decoding of some hostile Subject and address fields takes time
            // that grows with the square of their length.
            ForEachField(
                Headers(),
                [this](QByteArrayView name, QByteArrayView value)
                {
                    if ((name.size() > 8 && name.first(8).compare("Content-", Qt::CaseInsensitive) == 0) ||
                        NameIs(name, "MIME-Version"))
                    {
                        Input += name;
                        Input += ':';
                        const qsizetype start = Input.size();
                        Input += value;
                        // GMime stops reading a field at a NUL and then loses the body.
                        std::replace(Input.begin() + start, Input.end(), '\0', ' ');
                        Input += '\n';
                    }
                    return true;
                });
            Input += '\n';
            InputBodyOffset = Input.size();
            Input += QByteArrayView(Raw).sliced(HeaderLength);
            // Only the header block is still needed from the original bytes.
            Raw = Raw.left(HeaderLength);

            // GMime only reads from the stream; its parts keep windows onto Input's bytes.
            InputView = g_byte_array_new_take(reinterpret_cast<guint8*>(Input.data()), gsize(Input.size()));
            Stream = g_mime_stream_mem_new_with_byte_array(InputView);
            g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(Stream), FALSE);
            GMimeParser* parser = g_mime_parser_new_with_stream(Stream);
            g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
            Message = g_mime_parser_construct_message(parser, ParserOptions());
            g_object_unref(parser);
        }
        return Message ? g_mime_message_get_mime_part(Message) : nullptr;
    }
};

CMimeMessage::CMimeMessage() = default;
CMimeMessage::~CMimeMessage() = default;
CMimeMessage::CMimeMessage(CMimeMessage&& other) noexcept = default;
CMimeMessage& CMimeMessage::operator=(CMimeMessage&& other) noexcept = default;

bool CMimeMessage::Parse(const QByteArray& raw, QString* error)
{
    m_impl.reset();
    if (raw.isEmpty())
    {
        if (error)
            *error = QStringLiteral("The message is empty.");
        return false;
    }
    m_impl = std::make_unique<SImpl>();
    m_impl->Raw = raw;
    m_impl->HeaderLength = HeaderBlockLength(raw);
    return true;
}

bool CMimeMessage::IsParsed() const
{
    return m_impl != nullptr;
}

qsizetype CMimeMessage::HeaderBlockLength(const QByteArray& raw)
{
    const QByteArrayView view(raw);
    qsizetype pos = 0;
    // An mbox separator line left at the top belongs to no header but does not end the block.
    if (view.startsWith("From "))
        pos = ReadLine(view, 0).Next;
    const SLine first = ReadLine(view, pos);
    if (pos < view.size() && !first.Text.isEmpty() && FieldNameLength(first.Text) == 0)
        return pos; // no header block at all: the text is the body
    while (pos < view.size())
    {
        const SLine line = ReadLine(view, pos);
        if (line.Text.isEmpty())
            return line.Next;
        pos = line.Next;
    }
    return view.size();
}

QString CMimeMessage::ReadSubject(const QByteArray& headerBlock)
{
    bool found = false;
    const QByteArrayView value = FirstField(headerBlock, "Subject", &found);
    return found ? DecodeHeaderText(value) : QString();
}

QString CMimeMessage::Subject() const
{
    if (!m_impl)
        return {};
    bool found = false;
    const QByteArrayView value = FirstField(m_impl->Headers(), "Subject", &found);
    return found ? DecodeHeaderText(value) : QString();
}

QString CMimeMessage::NormalizeSubject(const QString& subject)
{
    static const char* const kPrefixes[] = {"re", "fw",   "fwd", "aw", "wg",  "sv",
                                            "vs", "antw", "tr",  "rv", "enc", "res"};
    // A view is narrowed, never copied, so a subject of many prefixes is read in linear time.
    QStringView text = QStringView(subject).trimmed();
    while (!text.isEmpty())
    {
        // "[list] rest": a tag is dropped only when a subject follows it.
        if (text.startsWith(u'['))
        {
            const qsizetype close = text.first(qMin<qsizetype>(text.size(), 80)).indexOf(u']');
            if (close > 0 && !text.sliced(close + 1).trimmed().isEmpty())
            {
                text = text.sliced(close + 1).trimmed();
                continue;
            }
            break;
        }
        // "Re:", "RE :", "Re[2]:", "Re(2):", full-width colon.
        qsizetype i = 0;
        while (i < text.size() && i < 8 && text[i].isLetter())
            ++i;
        const QStringView word = text.first(i);
        bool known = false;
        for (const char* prefix : kPrefixes)
            known = known || word.compare(QLatin1String(prefix), Qt::CaseInsensitive) == 0;
        if (i == 0 || !known)
            break;
        qsizetype j = i;
        if (j < text.size() && (text[j] == u'[' || text[j] == u'('))
        {
            const QChar closing = text[j] == u'[' ? u']' : u')';
            qsizetype k = j + 1;
            while (k < text.size() && k < j + 6 && text[k].isDigit())
                ++k;
            if (k > j + 1 && k < text.size() && text[k] == closing)
                j = k + 1;
        }
        while (j < text.size() && text[j] == u' ')
            ++j;
        if (j < text.size() && (text[j] == u':' || text[j] == QChar(0xFF1A)))
        {
            text = text.sliced(j + 1).trimmed();
            continue;
        }
        break;
    }
    return text.toString();
}

QString CMimeMessage::NormalizedSubject() const
{
    return NormalizeSubject(Subject());
}

QString CMimeMessage::SenderEmail() const
{
    return m_impl ? m_impl->FirstSender().Address : QString();
}

QString CMimeMessage::SenderName() const
{
    return m_impl ? m_impl->FirstSender().Name : QString();
}

QString CMimeMessage::DisplayTo() const
{
    if (!m_impl)
        return {};
    QStringList names;
    ForEachField(m_impl->Headers(),
                 [&](QByteArrayView name, QByteArrayView value)
                 {
                     if (NameIs(name, "To"))
                         for (const SMailbox& mailbox : ReadAddressList(value))
                             names.append(mailbox.Name.isEmpty() ? mailbox.Address : mailbox.Name);
                     return true;
                 });
    return names.join(QStringLiteral("; "));
}

QString CMimeMessage::Body() const
{
    if (!m_impl)
        return {};
    if (m_impl->Body)
        return *m_impl->Body;
    GMimeObject* root = m_impl->Root();
    QString body;
    if (!root)
    {
        // GMime found no message (no header block): the whole text is the body.
        body = DecodeFallback(m_impl->BodyBytes());
    }
    else
    {
        GMimeObject* plain = nullptr;
        GMimeObject* html = nullptr;
        ForEachLeaf(root,
                    [&](GMimeObject* leaf)
                    {
                        if (!GMIME_IS_PART(leaf) || IsAttachment(leaf))
                            return;
                        if (!plain && TypeIs(leaf, "text", "plain"))
                            plain = leaf;
                        else if (!html && TypeIs(leaf, "text", "html"))
                            html = leaf;
                    });
        if (plain)
            body = PartText(plain);
        else if (html)
            body = HtmlToText(PartText(html));
        else if (GMIME_IS_MULTIPART(root) && g_mime_multipart_get_count(GMIME_MULTIPART(root)) == 0)
        {
            // A multipart whose boundary never appears: its text is all in the prologue.
            const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(root));
            body = prologue ? DecodeFallback(QByteArrayView(prologue)) : QString();
        }
    }
    // Copies stored with CRLF and with LF line ends carry the same text.
    if (body.contains(u'\r'))
    {
        QChar* out = body.data();
        const QChar* in = out;
        const QChar* end = in + body.size();
        for (; in < end; ++in)
            if (!(*in == u'\r' && in + 1 < end && in[1] == u'\n'))
                *out++ = *in;
        body.truncate(out - body.constData());
    }
    m_impl->Body = body;
    return body;
}

QString CMimeMessage::MessageId() const
{
    if (!m_impl)
        return {};
    return DecodeFallback(Unfolded(FirstField(m_impl->Headers(), "Message-ID")));
}

QString CMimeMessage::HeaderBlock() const
{
    if (!m_impl)
        return {};
    return DecodeFallback(m_impl->Headers());
}

QString CMimeMessage::MessageClass() const
{
    if (!m_impl)
        return {};
    if (m_impl->MessageClass)
        return *m_impl->MessageClass;
    QString messageClass = QStringLiteral("IPM.Note");
    GMimeObject* root = m_impl->Root();
    if (root)
    {
        const char* reportType = g_mime_object_get_content_type_parameter(root, "report-type");
        if (TypeIs(root, "multipart", "report") && reportType)
        {
            if (g_ascii_strcasecmp(reportType, "delivery-status") == 0)
            {
                QList<QByteArray> actions;
                ForEachLeaf(root,
                            [&](GMimeObject* leaf)
                            {
                                if (TypeIs(leaf, "message", "delivery-status") ||
                                    TypeIs(leaf, "message", "global-delivery-status"))
                                    actions += FieldValues(DecodedContent(leaf), "Action");
                            });
                // One failed recipient makes the report a non-delivery report.
                if (actions.contains("failed") || actions.isEmpty())
                    messageClass = QStringLiteral("REPORT.IPM.Note.NDR");
                else if (actions.contains("delayed"))
                    messageClass = QStringLiteral("REPORT.IPM.Note.Delayed");
                else
                    messageClass = QStringLiteral("REPORT.IPM.Note.DR");
            }
            else if (g_ascii_strcasecmp(reportType, "disposition-notification") == 0)
            {
                bool deleted = false;
                ForEachLeaf(root,
                            [&](GMimeObject* leaf)
                            {
                                if (TypeIs(leaf, "message", "disposition-notification") ||
                                    TypeIs(leaf, "message", "global-disposition-notification"))
                                    for (const QByteArray& disposition :
                                         FieldValues(DecodedContent(leaf), "Disposition"))
                                        deleted = deleted || disposition.endsWith("deleted");
                            });
                messageClass = deleted ? QStringLiteral("REPORT.IPM.Note.IPNNRN")
                                       : QStringLiteral("REPORT.IPM.Note.IPNRN");
            }
        }
        else if (TypeIs(root, "text", "vcard") || TypeIs(root, "text", "x-vcard") ||
                 TypeIs(root, "text", "directory"))
        {
            messageClass = QStringLiteral("IPM.Contact");
        }
        else
        {
            QByteArray method;
            ForEachLeaf(root,
                        [&](GMimeObject* leaf)
                        {
                            if (!method.isEmpty() || !GMIME_IS_PART(leaf) ||
                                !TypeIs(leaf, "text", "calendar") || IsAttachmentDisposition(leaf))
                                return;
                            const char* param = g_mime_object_get_content_type_parameter(leaf, "method");
                            if (param)
                                method = QByteArray(param).trimmed().toLower();
                            else
                            {
                                const QList<QByteArray> methods = FieldValues(DecodedContent(leaf), "METHOD");
                                if (!methods.isEmpty())
                                    method = methods.front();
                            }
                        });
            if (method == "request")
                messageClass = QStringLiteral("IPM.Schedule.Meeting.Request");
            else if (method == "cancel")
                messageClass = QStringLiteral("IPM.Schedule.Meeting.Canceled");
        }
    }
    m_impl->MessageClass = messageClass;
    return messageClass;
}

COleDateTime CMimeMessage::ReceivedTime() const
{
    if (!m_impl)
        return COleDateTime::Invalid();
    // The topmost Received field is the last hop, the delivery into this mailbox; when its date
    // cannot be read the next one down is still closer than Date:.
    COleDateTime received;
    ForEachField(m_impl->Headers(),
                 [&](QByteArrayView name, QByteArrayView value)
                 {
                     if (NameIs(name, "Received"))
                         received = ReadReceivedDate(value);
                     return !received.IsValid();
                 });
    return received.IsValid() ? received : SentTime();
}

COleDateTime CMimeMessage::SentTime() const
{
    if (!m_impl)
        return COleDateTime::Invalid();
    bool found = false;
    const QByteArrayView value = FirstField(m_impl->Headers(), "Date", &found);
    return found ? ReadDate(value) : COleDateTime::Invalid();
}

const QList<ST_MIME_ATTACHMENT>& CMimeMessage::Attachments() const
{
    static const QList<ST_MIME_ATTACHMENT> s_none;
    if (!m_impl)
        return s_none;
    if (!m_impl->Attachments)
    {
        QList<ST_MIME_ATTACHMENT> attachments;
        ForEachLeaf(m_impl->Root(),
                    [&](GMimeObject* leaf)
                    {
                        if (!IsAttachment(leaf))
                            return;
                        ST_MIME_ATTACHMENT attachment;
                        attachment.FileName = FileNameOf(leaf);
                        attachment.Content = DecodedContent(leaf);
                        attachment.Size = attachment.Content.size();
                        attachments.append(attachment);
                    });
        m_impl->Attachments = attachments;
    }
    return *m_impl->Attachments;
}

namespace
{
// The bytes with every CR LF and lone CR made LF: one mail stored with either line end is the same.
QByteArray WithLfLineEnds(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
    {
        const char c = bytes.at(i);
        if (c == '\r')
        {
            out += '\n';
            if (i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
                ++i;
        }
        else
        {
            out += c;
        }
    }
    return out;
}

QString LeafLine(const QString& kind, const QString& name, const QByteArray& content)
{
    const QByteArray digest = QCryptographicHash::hash(WithLfLineEnds(content), QCryptographicHash::Sha256);
    QString cleanName = name;
    cleanName.replace(QLatin1Char('\t'), QLatin1Char(' '));
    cleanName.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return kind + QLatin1Char('\t') + cleanName + QLatin1Char('\t') + QString::fromLatin1(digest.toHex());
}

QString LeafKind(GMimeObject* leaf)
{
    if (GMIME_IS_MESSAGE_PART(leaf))
        return QStringLiteral("attached message");
    const bool image = TypeIs(leaf, "image", "*");
    if (IsAttachmentDisposition(leaf))
        return QStringLiteral("attachment");
    if (image)
        return QStringLiteral("inline image");
    if (IsAttachment(leaf))
        return QStringLiteral("attachment");
    if (TypeIs(leaf, "text", "html"))
        return QStringLiteral("HTML part");
    if (TypeIs(leaf, "text", "*"))
        return QStringLiteral("text part");
    return QStringLiteral("other part");
}
} // namespace

QStringList CMimeMessage::ContentLeaves() const
{
    QStringList leaves;
    if (!m_impl)
        return leaves;
    ForEachLeaf(m_impl->Root(),
                [&](GMimeObject* leaf) { leaves.append(LeafLine(LeafKind(leaf), FileNameOf(leaf), DecodedContent(leaf))); });
    if (leaves.isEmpty())
    {
        // No tree: the whole text after the header block is the one part.
        leaves.append(LeafLine(QStringLiteral("text part"), QString(), m_impl->Raw.mid(m_impl->HeaderLength)));
    }
    return leaves;
}

qsizetype CMimeMessage::AttachmentCount() const
{
    if (!m_impl)
        return 0;
    if (m_impl->Attachments)
        return m_impl->Attachments->size();
    qsizetype count = 0;
    ForEachLeaf(m_impl->Root(),
                [&](GMimeObject* leaf)
                {
                    if (IsAttachment(leaf))
                        ++count;
                });
    return count;
}

QString CMimeMessage::HtmlToText(const QString& html)
{
    QString out;
    out.reserve(html.size() / 2);
    const qsizetype n = html.size();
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
        if (pendingSpace && !out.isEmpty() && !out.endsWith(u'\n'))
            out += u' ';
        pendingSpace = false;
        out += c;
    };
    auto lineBreak = [&]
    {
        out += u'\n';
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
        if (j == nameStart && !(j < n && (html[j] == u'!' || html[j] == u'?')))
        {
            appendText(c); // a lone "<" in text
            ++i;
            continue;
        }
        const QString tag = html.mid(nameStart, j - nameStart).toLower();
        // The end of the tag, skipping quoted attribute values.
        QChar quote;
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
        i = j < n ? j + 1 : n;

        if (!closing && (tag == u"script" || tag == u"style" || tag == u"title"))
        {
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
                missingEnd.insert(tag, true);
            }
            continue;
        }
        if (tag == u"br" || tag == u"hr")
            lineBreak();
        else if (closing && IsBlockTag(tag))
            lineBreak();
    }
    return TidyLines(out);
}
