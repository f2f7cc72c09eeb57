#pragma once

#include "mailstore/backend/CStoreBackend.h"

#include <QByteArray>
#include <QString>

#include <vector>

// One message of a folder as a listing found it, with the stamp that proves its content unchanged:
// the same id with the same stamp is the same stored message.
struct ST_SOURCE_MESSAGE
{
    ST_BACKEND_MESSAGE Listed;
    bool Present = false; // false when the id was not in the folder's listing
    qint64 Size = 0;
    qint64 TimeNs = 0; // modification time in nanoseconds since the epoch
    quint64 Inode = 0;
};

// A read-only view of some messages of one folder, as the store's listing gave them. Reads may run
// on any number of threads at once; each opens its file anew and checks it is still the file listed.
// It never changes the store.
class CMessageSource
{
public:
    virtual ~CMessageSource() = default;

    // The store's stable id and the folder's id.
    virtual QString StoreId() const = 0;
    virtual QString FolderId() const = 0;

    // Number of messages, in the order of the ids the source was made for.
    virtual qsizetype Count() const = 0;

    // Message i as listed.
    virtual ST_SOURCE_MESSAGE At(qsizetype i) const = 0;

    // The whole of message i as stored; throws CStoreError when it is missing or another file has
    // taken its place since the listing.
    virtual QByteArray Read(qsizetype i) const = 0;

    // An open descriptor of message i's file, checked as Read checks it (the caller closes it), so
    // that a large message can be read in place; -1 for a source whose messages are no files of
    // their own (the default). Throws CStoreError as Read does.
    virtual int OpenFile(qsizetype i) const
    {
        Q_UNUSED(i);
        return -1;
    }

    // Empty while the source can read; else why it can read no more (its store cannot be reached),
    // naming the store. The default: a source that fails message by message only.
    virtual QString Failure() const { return QString(); }

    // Says that the messages at these positions are read next, each once, about in this order, until
    // EndReads: a source whose reads wait on a server may fetch them ahead, a bounded amount at a time,
    // while the readers parse. The default reads each message when asked.
    virtual void BeginReads(std::vector<qsizetype> order) const { Q_UNUSED(order); }

    // Ends what BeginReads began; once it returns, the source no longer uses its store.
    virtual void EndReads() const {}

    // For a source whose messages can be read in any order at no cost (files): fills keys with a
    // number for each of these positions that orders them about as their ids sort (their first
    // bytes), and returns true. False (the default): they are best read in the order given.
    virtual bool OrderKeys(const std::vector<qsizetype>& positions, std::vector<quint64>* keys) const
    {
        Q_UNUSED(positions);
        Q_UNUSED(keys);
        return false;
    }
};
