#pragma once

#include "base/COleDateTime.h"

#include <QString>

// What step 1 learns of one item when it reads it: the texts it keeps and the fingerprint words the
// criteria may ask for, each word computed as the engine computes it from the item itself.
struct ST_ITEM_RECORD
{
    enum EWord
    {
        WORD_SUBJECT = 0,
        WORD_SENDER_EMAIL = 1,
        WORD_SENDER_NAME = 2,
        WORD_RECEIVER_NAMES = 3,
        WORD_HEADER = 4,
        WORD_SEND_DATE = 5,
        WORD_BODY = 6,
        WORD_BODY_UNFORMATTED = 7, // the body with formatting ignored
    };

    QString Subject;     // as the item gives it (not lower-cased, apostrophes single)
    QString SenderEmail; // as the item gives it
    QString MessageClass;
    QString MessageId;     // as the message-id property gives it (apostrophes doubled); empty when none
    COleDateTime Received; // the received time the item gives (the file time when it has none)
    quint32 Words[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    quint32 WordMask = 0; // bit w set when Words[w] holds its value
};
