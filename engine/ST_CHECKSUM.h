#pragma once

#include <QtGlobal>

// The fingerprint of one item: words 0 to 6 hash the compared fields (0 when a criterion is off),
// word 7 is the XOR of the other seven.
struct ST_CHECKSUM
{
    quint32 Words[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    bool operator==(const ST_CHECKSUM& other) const
    {
        for (int i = 0; i < 8; ++i)
        {
            if (Words[i] != other.Words[i])
                return false;
        }
        return true;
    }
};
