#include "mailstore/mime/CRfc2047Decoder.h"

#include "mailstore/mime/CGMimeLibrary.h"

#include <gmime/gmime.h>

#include <QStringDecoder>

#include <cerrno>
#include <optional>

namespace
{
// Windows-1252 for 0x80..0x9F; its five holes keep their C1 code points so nothing is lost.
const char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString DecodeWindows1252(QByteArrayView bytes)
{
    // Latin-1 for every byte but 0x80 to 0x9F, which are put right after.
    QString text = QString::fromLatin1(bytes);
    QChar* out = nullptr;
    for (qsizetype i = 0; i < bytes.size(); ++i)
    {
        const uchar c = uchar(bytes[i]);
        if (c >= 0x80 && c < 0xA0)
        {
            if (!out)
                out = text.data();
            out[i] = CRfc2047Decoder::Windows1252Char(c);
        }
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
} // namespace

QChar CRfc2047Decoder::Windows1252Char(uchar byte)
{
    return (byte >= 0x80 && byte < 0xA0) ? QChar(kWindows1252High[byte - 0x80]) : QChar(byte);
}

QString CRfc2047Decoder::DecodeFallback(QByteArrayView bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (!decoder.hasError())
        return text;
    return DecodeWindows1252(bytes);
}

QString CRfc2047Decoder::DecodeCharset(QByteArrayView bytes, QByteArrayView charset)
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

    CGMimeLibrary::Init(); // GMime's charset alias table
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

namespace
{
// A stateful UTF-8 decoder that tells whether every byte given so far was part of a whole, valid
// sequence: what the stateless decoder reports as an error for the same bytes at once.
class CUtf8Stream : public QStringDecoder
{
public:
    CUtf8Stream() : QStringDecoder(QStringDecoder::Utf8) {}
    bool AllValid() const { return !hasError() && state.remainingChars == 0; }
};

// Runs the bytes through iconv from a charset to UTF-8, a sequence split between two pieces
// carried over; out gets the UTF-8 in pieces. False when a byte is invalid in the charset, the
// bytes end in the middle of a sequence, or iconv does not know the charset.
bool ConvertStream(const CRfc2047Decoder::ByteReplay& replay, const char* iconvName,
                   const std::function<void(QByteArrayView)>& out)
{
    GIConv cd = g_iconv_open("UTF-8", iconvName);
    if (cd == reinterpret_cast<GIConv>(gintptr(-1)))
        return false;
    bool ok = true;
    QByteArray carry;
    char buffer[16384];
    const auto convert = [&](QByteArrayView piece)
    {
        if (!ok)
            return;
        carry += piece;
        gchar* in = carry.data();
        gsize inLeft = gsize(carry.size());
        while (inLeft > 0)
        {
            gchar* outAt = buffer;
            gsize outLeft = sizeof buffer;
            const gsize done = g_iconv(cd, &in, &inLeft, &outAt, &outLeft);
            const int error = done == gsize(-1) ? errno : 0;
            if (outAt != buffer)
                out(QByteArrayView(buffer, outAt - buffer));
            if (error == E2BIG || error == 0)
                continue;
            if (error == EINVAL)
                break; // a sequence the next piece completes
            ok = false;
            return;
        }
        carry = carry.right(qsizetype(inLeft));
    };
    replay(convert);
    if (ok && !carry.isEmpty())
        ok = false;
    if (ok)
    {
        gchar* outAt = buffer;
        gsize outLeft = sizeof buffer;
        g_iconv(cd, nullptr, nullptr, &outAt, &outLeft);
        if (outAt != buffer)
            out(QByteArrayView(buffer, outAt - buffer));
    }
    g_iconv_close(cd);
    return ok;
}

void FallbackStream(const CRfc2047Decoder::ByteReplay& replay, const std::function<void(QStringView)>& sink)
{
    bool ascii = true;
    CUtf8Stream check;
    replay(
        [&](QByteArrayView piece)
        {
            // An ASCII start is whole UTF-8 sequences: the check may begin after it.
            ascii = ascii && IsAscii(piece);
            if (!ascii && !check.hasError())
                (void)QString(check(piece));
        });
    if (ascii)
    {
        replay([&](QByteArrayView piece) { sink(QString::fromLatin1(piece)); });
    }
    else if (check.AllValid())
    {
        CUtf8Stream decoder;
        replay([&](QByteArrayView piece) { sink(QString(decoder(piece))); });
    }
    else
    {
        replay([&](QByteArrayView piece) { sink(DecodeWindows1252(piece)); });
    }
}
} // namespace

void CRfc2047Decoder::DecodeCharsetStream(const ByteReplay& replay, QByteArrayView charset,
                                          const std::function<void(QStringView)>& sink)
{
    const QByteArray name = CanonicalCharset(charset);
    if (name.isEmpty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
        name == "ansi_x3.4-1968" || name == "unknown-8bit" || name == "x-unknown")
        return FallbackStream(replay, sink);
    static const QByteArrayView kLatin[] = {
        "iso-8859-1", "iso8859-1",  "iso_8859-1",   "latin1", "latin-1",  "l1",      "cp819",
        "ibm819",     "iso-ir-100", "windows-1252", "cp1252", "x-cp1252", "win-1252"};
    for (const QByteArrayView latin : kLatin)
        if (name == latin)
            return replay([&](QByteArrayView piece) { sink(DecodeWindows1252(piece)); });

    CGMimeLibrary::Init();
    const char* iconvName = g_mime_charset_iconv_name(name.constData());
    // The whole must convert before any text is given: one bad byte sends all of it to the fallback.
    if (!ConvertStream(replay, iconvName, [](QByteArrayView) {}))
        return FallbackStream(replay, sink);
    QStringDecoder utf8(QStringDecoder::Utf8);
    ConvertStream(replay, iconvName, [&](QByteArrayView piece) { sink(QString(utf8(piece))); });
}

QString CRfc2047Decoder::DecodeText(QByteArrayView value)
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
