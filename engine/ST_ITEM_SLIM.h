#pragma once

#include "base/CCompactText.h"
#include "base/COleDateTime.h"

// What the folder walk keeps of one step-1 record until the item is a candidate: the order's key, the
// filters' inputs and the fingerprint words, without the texts that only the record needs.
struct ST_ITEM_SLIM
{
    CCompactText LowerSubject;     // lower-cased, apostrophes single: the key of the subject order
    CCompactText LowerSenderEmail; // lower-cased
    COleDateTime Received;
    quint32 Words[8] = {0, 0, 0, 0, 0, 0, 0, 0}; // as ST_ITEM_RECORD::Words
    quint32 WordMask = 0;
    quint64 MessageIdKey = 0;  // a hash of the message id as the record holds it; 0 when it has none
    bool SkippedClass = false; // the message class is one no search takes (contacts, tasks, ...)
};
