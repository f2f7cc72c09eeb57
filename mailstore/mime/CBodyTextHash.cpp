/*
 * Folds the text into two 16-bit halves by XOR and, when a digest is wanted, feeds the same
 * characters to SHA-256. Add filters out formatting if asked and passes the rest to Take. The
 * length and the open group of four carry over between calls, so the result does not depend on
 * where the text was cut.
 */
#include "mailstore/mime/CBodyTextHash.h"

#include <QVarLengthArray>

CBodyTextHash::CBodyTextHash(bool ignoreFormat, bool withDigest)
    : m_ignoreFormat(ignoreFormat), m_withDigest(withDigest)
{
}

void CBodyTextHash::Add(QStringView piece)
{
    if (!m_ignoreFormat)
        return Take(piece);
    QVarLengthArray<char16_t, 4096> kept;
    for (const QChar c : piece)
    {
        const char16_t u = c.unicode();
        if (u == u' ' || u == 0x00A0 || u == u'\t' || u == u'\r' || u == u'\n')
            continue;
        kept.append((u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u);
        // Handing on a full buffer keeps it within its inline capacity, so it never allocates.
        if (kept.size() == 4096)
        {
            Take(QStringView(kept.constData(), kept.size()));
            kept.clear();
        }
    }
    Take(QStringView(kept.constData(), kept.size()));
}

void CBodyTextHash::Take(QStringView piece)
{
    if (m_withDigest)
        m_sha.Add(QByteArrayView(reinterpret_cast<const char*>(piece.utf16()), piece.size() * 2));
    // Each whole group of four characters gives its first two to the word; a group still open at
    // the end gives nothing.
    const char16_t* c = piece.utf16();
    const char16_t* const end = c + piece.size();
    const auto step = [&](char16_t u)
    {
        switch (m_length++ % 4)
        {
        case 0:
            m_groupLow = u;
            break;
        case 1:
            m_groupHigh = u;
            break;
        case 3:
            m_low ^= m_groupLow;
            m_high ^= m_groupHigh;
            break;
        default:
            break;
        }
    };
    // Completes a group left open by the previous piece, so that the fast loop starts on a group
    // boundary.
    while (c != end && m_length % 4 != 0)
        step(*c++);
    // Whole groups at once: the same result, without the per-character state.
    quint16 low = 0;
    quint16 high = 0;
    const qsizetype groups = (end - c) / 4;
    for (qsizetype g = 0; g < groups; ++g, c += 4)
    {
        low ^= c[0];
        high ^= c[1];
    }
    m_low ^= low;
    m_high ^= high;
    m_length += groups * 4;
    while (c != end)
        step(*c++);
}

quint32 CBodyTextHash::Word() const
{
    // The length counts characters after filtering. "abcd" gives 0x00AF008E (0xEF ^ 'a' low, 0xCD
    // ^ 'b' high), while "abc" leaves the start value 0x00CD00EF.
    return m_length == 0 ? 0 : quint32(m_high) * 65536u + m_low;
}

QByteArray CBodyTextHash::Digest()
{
    return m_sha.Result().toHex();
}
