#pragma once

#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <atomic>

// A text kept in the fewest bytes that give it back exactly: UTF-8 when it is well-formed UTF-16,
// else a marker byte and its UTF-16 code units. Equal texts have equal bytes, and Compare orders
// texts as QString::compare does, so a table of them needs no QString per field. The value is one
// pointer (none for the empty text) to a shared block of a count, a size and the bytes: a folder's
// candidates hold two of them each.
class CCompactText
{
public:
    CCompactText() = default;
    explicit CCompactText(QStringView text);
    CCompactText(const CCompactText& other) noexcept : m_block(other.m_block)
    {
        if (m_block)
            m_block->Refs.fetch_add(1, std::memory_order_relaxed);
    }
    CCompactText(CCompactText&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    CCompactText& operator=(const CCompactText& other) noexcept
    {
        CCompactText copy(other);
        std::swap(m_block, copy.m_block);
        return *this;
    }
    CCompactText& operator=(CCompactText&& other) noexcept
    {
        std::swap(m_block, other.m_block);
        return *this;
    }
    ~CCompactText() { Release(); }

    // The text that these UTF-8 bytes give, as QString::fromUtf8 reads them.
    static CCompactText FromUtf8(QByteArrayView utf8);

    // The text as a QString.
    QString ToString() const;

    bool IsEmpty() const { return m_block == nullptr; }

    // The stored bytes (equal texts, equal bytes).
    QByteArrayView Bytes() const
    {
        return m_block ? QByteArrayView(m_block->Data(), m_block->Size) : QByteArrayView();
    }

    // Negative, zero or positive as QString::compare of the two texts.
    int Compare(const CCompactText& other) const;
    // The first eight bytes of the text as a number whose order is Compare's order wherever two
    // texts' numbers differ (equal numbers say nothing); false for a text kept as UTF-16.
    bool OrderPrefix(quint64* prefix) const;

    // The text with each apostrophe doubled.
    CCompactText WithApostrophesDoubled() const;

    friend bool operator==(const CCompactText& a, const CCompactText& b)
    {
        return a.m_block == b.m_block || a.Bytes() == b.Bytes();
    }
    friend bool operator!=(const CCompactText& a, const CCompactText& b) { return !(a == b); }
    friend size_t qHash(const CCompactText& text, size_t seed = 0) { return qHash(text.Bytes(), seed); }

private:
    struct ST_BLOCK
    {
        std::atomic<quint32> Refs;
        quint32 Size;
        char* Data() { return reinterpret_cast<char*>(this + 1); }
        const char* Data() const { return reinterpret_cast<const char*>(this + 1); }
    };

    // A text of size bytes, to be filled (none for size 0).
    static CCompactText Make(qsizetype size);
    char* Data() { return m_block->Data(); }
    void Release() noexcept;

    bool IsUtf8() const { return !m_block || quint8(m_block->Data()[0]) != kUtf16Marker; }

    // Never the first byte of UTF-8.
    static constexpr quint8 kUtf16Marker = 0xFF;

    ST_BLOCK* m_block = nullptr;
};
