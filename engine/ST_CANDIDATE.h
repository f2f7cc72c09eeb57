#pragma once

#include "engine/ST_CHECKSUM.h"

#include <QString>

// One candidate item of a searched folder: what the duplicate search compares before it reads the item.
struct ST_CANDIDATE
{
    QString EntryId;
    QString Subject;     // lower-cased, apostrophes doubled
    QString SenderEmail; // lower-cased
    ST_CHECKSUM Checksum;
};
