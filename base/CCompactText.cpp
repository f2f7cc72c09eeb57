#include "base/CCompactText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace
{
// The code point that starts at p (well-formed UTF-8 of at least one character).
char32_t DecodeAt(const uchar* p)
{
    if (p[0] < 0x80)
        return p[0];
    if (p[0] < 0xE0)
        return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    if (p[0] < 0xF0)
        return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
           (p[3] & 0x3F);
}

// Where a code point sorts among UTF-16 code units: a character above U+FFFF begins with a
// surrogate, which sorts after U+D7FF and before U+E000.
char32_t Utf16Rank(char32_t cp)
{
    return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x110000 : cp;
}
} // namespace

CCompactText CCompactText::Make(qsizetype size)
{
    CCompactText text;
    if (size <= 0)
        return text;
    if (quint64(size) > std::numeric_limits<quint32>::max())
        throw std::length_error("text too long");
    void* memory = std::malloc(sizeof(ST_BLOCK) + size_t(size));
    if (!memory)
        throw std::bad_alloc();
    text.m_block = new (memory) ST_BLOCK{{1}, quint32(size)};
    return text;
}

void CCompactText::Release() noexcept
{
    if (m_block && m_block->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        m_block->~ST_BLOCK();
        std::free(m_block);
    }
    m_block = nullptr;
}

CCompactText::CCompactText(QStringView text)
{
    if (text.isEmpty())
        return;
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
    {
        *this = Make(text.size());
        std::transform(text.begin(), text.end(), Data(), [](QChar c) { return char(c.unicode()); });
        return;
    }
    if (text.isValidUtf16())
    {
        const QByteArray utf8 = text.toUtf8();
        *this = Make(utf8.size());
        std::memcpy(Data(), utf8.constData(), size_t(utf8.size()));
        return;
    }
    *this = Make(1 + text.size() * qsizetype(sizeof(char16_t)));
    Data()[0] = char(kUtf16Marker);
    std::memcpy(Data() + 1, text.utf16(), size_t(text.size()) * sizeof(char16_t));
}

CCompactText CCompactText::FromUtf8(QByteArrayView utf8)
{
    // ASCII is its own UTF-8: most addresses and many subjects need no round trip.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return uchar(c) < 0x80; }))
    {
        CCompactText text = Make(utf8.size());
        if (!utf8.isEmpty())
            std::memcpy(text.Data(), utf8.data(), size_t(utf8.size()));
        return text;
    }
    return CCompactText(QString::fromUtf8(utf8));
}

QString CCompactText::ToString() const
{
    const QByteArrayView bytes = Bytes();
    if (IsUtf8())
        return QString::fromUtf8(bytes);
    return QString(reinterpret_cast<const QChar*>(bytes.data() + 1),
                   (bytes.size() - 1) / qsizetype(sizeof(char16_t)));
}

int CCompactText::Compare(const CCompactText& other) const
{
    if (!IsUtf8() || !other.IsUtf8())
        return ToString().compare(other.ToString());
    const uchar* a = reinterpret_cast<const uchar*>(Bytes().data());
    const uchar* b = reinterpret_cast<const uchar*>(other.Bytes().data());
    const qsizetype sizeA = Bytes().size();
    const qsizetype sizeB = other.Bytes().size();
    const qsizetype common = std::min(sizeA, sizeB);
    qsizetype i = 0;
    while (i < common && a[i] == b[i])
        ++i;
    if (i == common)
        return sizeA == sizeB ? 0 : (sizeA < sizeB ? -1 : 1);
    // Both differ inside one character: step back to its first byte, which they share.
    while (i > 0 && (a[i] & 0xC0) == 0x80)
        --i;
    const char32_t rankA = Utf16Rank(DecodeAt(a + i));
    const char32_t rankB = Utf16Rank(DecodeAt(b + i));
    return rankA < rankB ? -1 : 1;
}

bool CCompactText::OrderPrefix(quint64* prefix) const
{
    if (!IsUtf8())
        return false;
    const QByteArrayView bytes = Bytes();
    quint64 value = 0;
    for (qsizetype i = 0; i < 8; ++i)
    {
        quint8 byte = i < bytes.size() ? quint8(bytes[i]) : 0;
        // Only a character of U+E000..U+FFFF begins with 0xEE or 0xEF: UTF-16 puts it after those
        // above U+FFFF (0xF0..0xF4), so it is moved past them. A shorter text pads with zero bytes,
        // which no byte sorts below.
        if (byte == 0xEE || byte == 0xEF)
            byte = quint8(byte + 7);
        value = value << 8 | byte;
    }
    *prefix = value;
    return true;
}

CCompactText CCompactText::WithApostrophesDoubled() const
{
    if (!IsUtf8())
        return CCompactText(ToString().replace(QLatin1Char('\''), QStringLiteral("''")));
    const QByteArrayView bytes = Bytes();
    const qsizetype apostrophes = std::count(bytes.begin(), bytes.end(), '\'');
    if (apostrophes == 0)
        return *this;
    CCompactText doubled = Make(bytes.size() + apostrophes);
    char* out = doubled.Data();
    for (char c : bytes)
    {
        *out++ = c;
        if (c == '\'')
            *out++ = c;
    }
    return doubled;
}
