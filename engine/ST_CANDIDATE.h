#pragma once

#include "base/CCompactText.h"
#include "engine/ST_CHECKSUM.h"

// One candidate item of a searched folder: what the duplicate search compares before it reads the item.
struct ST_CANDIDATE
{
    CCompactText EntryId;     // shared with the items collection that listed it
    CCompactText Subject;     // lower-cased, apostrophes doubled
    CCompactText SenderEmail; // lower-cased
    ST_CHECKSUM Checksum;
    // A hash of the Internet message id as read in step 1; 0 when the item has none. Equal ids give
    // equal hashes, so different hashes rule out a match by message id without opening either item.
    quint64 MessageIdKey = 0;
};
