#pragma once

#include <QByteArrayView>
#include <QHashFunctions>

#include <vector>

// The positions 0 to n-1 of a list of texts, found by the texts' bytes: an open-addressed table of
// four bytes a slot, at most two thirds full, where a set of the texts would cost ten times that.
// The texts stay the caller's: bytesOf(position) gives them, to build the table and to find in it.
// Of equal texts, the first position is found.
class CPositionTable
{
public:
    static constexpr quint32 kNone = 0xFFFFFFFFu;

    template <typename BytesOf> void Build(quint32 count, const BytesOf& bytesOf)
    {
        size_t slots = 16;
        while (slots < size_t(count) + size_t(count) / 2)
            slots *= 2;
        m_slots.assign(slots, kNone);
        for (quint32 position = 0; position < count; ++position)
        {
            size_t slot = qHash(QByteArrayView(bytesOf(position))) & (slots - 1);
            while (m_slots[slot] != kNone)
                slot = (slot + 1) & (slots - 1);
            m_slots[slot] = position;
        }
    }

    // The position of the text with these bytes; kNone when there is none.
    template <typename BytesOf> quint32 Find(QByteArrayView bytes, const BytesOf& bytesOf) const
    {
        if (m_slots.empty())
            return kNone;
        const size_t mask = m_slots.size() - 1;
        for (size_t slot = qHash(bytes) & mask; m_slots[slot] != kNone; slot = (slot + 1) & mask)
        {
            if (QByteArrayView(bytesOf(m_slots[slot])) == bytes)
                return m_slots[slot];
        }
        return kNone;
    }

private:
    std::vector<quint32> m_slots;
};
