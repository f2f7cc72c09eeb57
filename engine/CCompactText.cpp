#include "engine/CCompactText.h"

#include <algorithm>
#include <cstring>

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

CCompactText::CCompactText(QStringView text)
{
    if (text.isEmpty())
        return;
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
    {
        m_bytes.resize(text.size());
        std::transform(text.begin(), text.end(), m_bytes.begin(), [](QChar c) { return char(c.unicode()); });
        return;
    }
    if (text.isValidUtf16())
    {
        // The conversion reserves room for the longest result: the rest is given back.
        m_bytes = text.toUtf8();
        m_bytes.squeeze();
        return;
    }
    m_bytes.resize(1 + text.size() * qsizetype(sizeof(char16_t)));
    m_bytes[0] = char(kUtf16Marker);
    std::memcpy(m_bytes.data() + 1, text.utf16(), size_t(text.size()) * sizeof(char16_t));
}

CCompactText CCompactText::FromUtf8(QByteArrayView utf8)
{
    // ASCII is its own UTF-8: most addresses and many subjects need no round trip.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return uchar(c) < 0x80; }))
    {
        CCompactText text;
        text.m_bytes = utf8.toByteArray();
        return text;
    }
    return CCompactText(QString::fromUtf8(utf8));
}

QString CCompactText::ToString() const
{
    if (IsUtf8())
        return QString::fromUtf8(m_bytes);
    return QString(reinterpret_cast<const QChar*>(m_bytes.constData() + 1),
                   (m_bytes.size() - 1) / qsizetype(sizeof(char16_t)));
}

int CCompactText::Compare(const CCompactText& other) const
{
    if (!IsUtf8() || !other.IsUtf8())
        return ToString().compare(other.ToString());
    const uchar* a = reinterpret_cast<const uchar*>(m_bytes.constData());
    const uchar* b = reinterpret_cast<const uchar*>(other.m_bytes.constData());
    const qsizetype sizeA = m_bytes.size();
    const qsizetype sizeB = other.m_bytes.size();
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

CCompactText CCompactText::WithApostrophesDoubled() const
{
    if (!IsUtf8())
        return CCompactText(ToString().replace(QLatin1Char('\''), QStringLiteral("''")));
    if (!m_bytes.contains('\''))
        return *this;
    CCompactText doubled;
    doubled.m_bytes.reserve(m_bytes.size() + m_bytes.count('\''));
    for (char c : m_bytes)
    {
        doubled.m_bytes.append(c);
        if (c == '\'')
            doubled.m_bytes.append(c);
    }
    return doubled;
}
