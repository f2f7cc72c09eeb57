#pragma once

#include "engine/ST_ITEM_RECORD.h"
#include "engine/ST_ITEM_SLIM.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

class CMessageSource;
class CMimeMessage;
class CRdoMailRef;
struct ST_BACKEND_MESSAGE;

// A remembered record of one message and the change stamp of the file it was read from.
struct ST_CACHED_RECORD
{
    qint64 Size = 0;
    qint64 TimeNs = 0;
    quint64 Inode = 0;
    QByteArray Record; // ST_ITEM_RECORD in Encode's form
};

// Reads the step-1 records of a folder's messages on a pool of worker threads. Workers read files
// only through a thread-safe message source and parse with a message object of their own; they
// touch no component object, reporter or widget.
class CItemRecordReader
{
public:
    // What one read of a folder gave.
    struct ST_RESULT
    {
        bool Stopped = false; // the stop came before every record was read
    };

    // Records parsed now, each with its source index, in Encode's form (never empty).
    using FreshBatch = std::vector<std::pair<qsizetype, QByteArray>>;

    // The words a record must hold for these criteria flags (see COstrelOutlookFile::SetCriteria).
    static quint32 WordMaskFor(bool senderName, bool receiverNames, bool header, bool text,
                               bool ignoreFormat);

    // The record of a parsed message as the component would answer for it (listed gives the file time).
    static ST_ITEM_RECORD FromMessage(const CMimeMessage& message, const ST_BACKEND_MESSAGE& listed,
                                      quint32 mask);

    // The record of an item read through the component's late-bound calls; throws DispatchError.
    static ST_ITEM_RECORD FromItem(const CRdoMailRef& item, quint32 mask);

    // What the folder walk keeps of a record.
    static ST_ITEM_SLIM Slim(const ST_ITEM_RECORD& record);

    // A record as bytes for the cache (empty when its texts cannot be kept exactly), and back; Decode
    // is false for bytes it does not know.
    static QByteArray Encode(const ST_ITEM_RECORD& record);
    static bool Decode(const QByteArray& bytes, ST_ITEM_RECORD* record);
    static bool DecodeSlim(const QByteArray& bytes, ST_ITEM_SLIM* slim);

    // Reads and parses every message i of source whose have[i] is 0 (one entry per message), with
    // threads workers (at least one), hands its slim to take(i, slim) and sets have[i]; an entry stays
    // 0 when its message cannot be read. take runs on the workers, for several messages at once but
    // never twice for one. Each worker tests stop before each message. progress is called on the
    // calling thread with the number of messages done so far. fresh, when set, gets the records parsed
    // now in batches of a few hundred as they come, on a worker thread but never on two at once, so
    // that a folder's records are not all held until the end; every one is handed over before Read
    // returns, stopped or not.
    static ST_RESULT Read(const CMessageSource& source, std::vector<char>& have, quint32 mask, int threads,
                          std::stop_token stop, const std::function<void(qsizetype done)>& progress,
                          const std::function<void(qsizetype i, ST_ITEM_SLIM& slim)>& take,
                          const std::function<void(FreshBatch& batch)>& fresh = {});
};
