#pragma once

#include <QHash>
#include <QList>
#include <QtGlobal>

// The fingerprint of one item: words 0 to 6 hash the compared fields (0 when a criterion is off),
// word 7 is the XOR of the other seven.
struct ST_CHECKSUM
{
    quint32 Words[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    // The XOR word, the one items are chained on.
    quint32 Xor() const { return Words[7]; }

    bool operator==(const ST_CHECKSUM& other) const
    {
        for (int i = 0; i < 8; ++i)
        {
            if (Words[i] != other.Words[i])
                return false;
        }
        return true;
    }

    // For every position of items, the next later position whose checksum has the same XOR word
    // (-1 for none); checksumOf gives an item's checksum.
    template <typename Items, typename ChecksumOf>
    static QList<int> NextSameXor(const Items& items, ChecksumOf checksumOf)
    {
        // Walking backwards, the last position seen for a word is the next one after the current;
        // a chain scan then never walks the whole list.
        const int total = int(items.size());
        QList<int> next(total, -1);
        QHash<quint32, int> lastSeen;
        for (int k = total - 1; k >= 0; --k)
        {
            const quint32 word = checksumOf(items.at(k)).Xor();
            const auto it = lastSeen.constFind(word);
            if (it != lastSeen.constEnd())
                next[k] = it.value();
            lastSeen.insert(word, k);
        }
        return next;
    }
};
