#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QSharedDataPointer>
#include <QString>
#include <QStringView>

#include <ctime>
#include <vector>

// One message file of a Maildir folder as a listing found it.
struct ST_MAILDIR_FILE
{
    QByteArray SubDir; // "cur" or "new"
    QByteArray Name;   // the file name as stored
    // Which file this is: a rename keeps all four; a file made anew, even one given the inode
    // number of a removed one, differs in its size or time.
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    struct timespec Time = {0, 0};
};

// A folder's message ids and the files they stand for, in a few bytes more than the names: one
// fixed-size record per message, every name and id in one shared character arena (an id that begins
// its file name, as most do, costs nothing more), and an open-addressing table of record positions.
// Copies share everything until one of them changes, as Qt's containers do, so that a reader can keep
// the table it was made from while the store goes on.
class CMaildirIndex
{
public:
    using Pos = quint32;
    static constexpr Pos kNone = 0xFFFFFFFFu;

    CMaildirIndex();
    CMaildirIndex(const CMaildirIndex&);
    CMaildirIndex& operator=(const CMaildirIndex&);
    ~CMaildirIndex();

    // Live ids.
    qsizetype Count() const;
    bool IsEmpty() const { return Count() == 0; }
    void Clear();
    // Room for count ids whose names take about nameBytes bytes together.
    void Reserve(qsizetype count, qsizetype nameBytes);

    // The position of an id, or kNone.
    Pos Find(QStringView id) const;
    bool Contains(QStringView id) const { return Find(id) != kNone; }
    // The same for the UTF-8 of an id.
    Pos FindUtf8(QByteArrayView idUtf8) const;

    // Binds an id to a file; an id there already is bound to the new one. Returns its position.
    Pos Insert(QStringView id, const ST_MAILDIR_FILE& file);
    // The same from a name's bytes and a file's identity, without building a file first; idUtf8 is
    // the UTF-8 of the id (well-formed).
    Pos Insert(QByteArrayView idUtf8, bool inCur, QByteArrayView name, dev_t dev, ino_t ino, off_t size,
               const struct timespec& time);
    void Remove(QStringView id);

    // Positions run from 0 to End(); IsLive tells which hold an id. A position stays valid until the
    // next change.
    Pos End() const;
    bool IsLive(Pos pos) const;
    QString Id(Pos pos) const;
    ST_MAILDIR_FILE File(Pos pos) const;
    QByteArrayView Name(Pos pos) const;
    bool InCur(Pos pos) const;
    ino_t Ino(Pos pos) const;
    off_t Size(Pos pos) const;
    struct timespec Time(Pos pos) const;
    // True when the file at pos is this one (device, inode, size and modification time).
    bool IsSame(Pos pos, const ST_MAILDIR_FILE& file) const;

private:
    class CData;
    QSharedDataPointer<CData> d;
};
