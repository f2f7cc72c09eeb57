#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QStringView>

// A text kept in the fewest bytes that give it back exactly: UTF-8 when it is well-formed UTF-16,
// else a marker byte and its UTF-16 code units. Equal texts have equal bytes, and Compare orders
// texts as QString::compare does, so a table of them needs no QString per field.
class CCompactText
{
public:
    CCompactText() = default;
    explicit CCompactText(QStringView text);

    // The text that these UTF-8 bytes give, as QString::fromUtf8 reads them.
    static CCompactText FromUtf8(QByteArrayView utf8);

    // The text as a QString.
    QString ToString() const;

    bool IsEmpty() const { return m_bytes.isEmpty(); }

    // The stored bytes (equal texts, equal bytes).
    const QByteArray& Bytes() const { return m_bytes; }

    // Negative, zero or positive as QString::compare of the two texts.
    int Compare(const CCompactText& other) const;

    // The text with each apostrophe doubled.
    CCompactText WithApostrophesDoubled() const;

    friend bool operator==(const CCompactText& a, const CCompactText& b) { return a.m_bytes == b.m_bytes; }
    friend bool operator!=(const CCompactText& a, const CCompactText& b) { return a.m_bytes != b.m_bytes; }
    friend size_t qHash(const CCompactText& text, size_t seed = 0) { return qHash(text.m_bytes, seed); }

private:
    bool IsUtf8() const { return m_bytes.isEmpty() || quint8(m_bytes.at(0)) != kUtf16Marker; }

    // Never the first byte of UTF-8.
    static constexpr quint8 kUtf16Marker = 0xFF;

    QByteArray m_bytes;
};
