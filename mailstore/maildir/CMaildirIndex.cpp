/*
 * Maps message ids to file records so that a folder listing can be held, copied and searched
 * cheaply. A lookup hashes the UTF-8 of the id, walks the slot table to a record position and
 * compares the id bytes that the record points to in the arena. Removing or rebinding an id leaves
 * dead records or unused bytes behind; compaction later drops them and renumbers positions, so a
 * position must not be kept across a change. Changing calls reach the data through the shared
 * pointer, which first detaches it from other copies.
 */
#include "mailstore/maildir/CMaildirIndex.h"

#include "mailstore/backend/CStoreError.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// Slots hold either a record position or one of these two marks, so positions have to stay below
// kRemoved; Insert enforces that.
constexpr quint32 kEmpty = 0xFFFFFFFFu;
constexpr quint32 kRemoved = 0xFFFFFFFEu;
// The two bits above the nanoseconds, which stay below 2^30.
constexpr quint32 kCurBit = 0x80000000u;
constexpr quint32 kDeadBit = 0x40000000u;
constexpr quint32 kNsecMask = 0x3FFFFFFFu;

const QByteArray& CurDir()
{
    static const QByteArray cur("cur");
    return cur;
}

const QByteArray& NewDir()
{
    static const QByteArray fresh("new");
    return fresh;
}
} // namespace

class CMaildirIndex::CData : public QSharedData
{
public:
    struct ST_RECORD
    {
        quint64 Ino = 0;
        qint64 Size = 0;
        qint64 Sec = 0;
        // A file in cur/ with 5 nanoseconds is stored as 0x80000005; readers of the time must mask
        // the two top bits off.
        quint32 NsecAndBits = 0;
        quint32 NameAt = 0;
        // Equal to NameAt when the id is the beginning of the name. That equality is what tells
        // the garbage count and compaction that the id has no bytes of its own.
        quint32 IdAt = 0;
        quint32 DevAt = 0; // into m_devs
        quint16 NameLen = 0;
        quint16 IdLen = 0;
    };

    std::vector<ST_RECORD> Records;
    std::vector<char> Arena;
    std::vector<quint32> Slots; // record positions; a power of two long, at most half full
    std::vector<dev_t> Devs;    // the devices of the folder's files: one or two
    qsizetype Live = 0;
    qsizetype Used = 0;    // slots not empty (removed ones too)
    qsizetype Garbage = 0; // arena bytes no live record uses

    QByteArrayView IdOf(const ST_RECORD& r) const { return QByteArrayView(Arena.data() + r.IdAt, r.IdLen); }
    QByteArrayView NameOf(const ST_RECORD& r) const
    {
        return QByteArrayView(Arena.data() + r.NameAt, r.NameLen);
    }

    static size_t HashOf(QByteArrayView id) { return qHash(id, QHashSeed::globalSeed()); }

    // The slot holding id, or the slot where it would go (the first removed one on its way, else the
    // empty one that ends it); *found tells which.
    size_t Probe(QByteArrayView id, bool* found) const
    {
        *found = false;
        // Only lookups and removals meet an empty table: Insert makes one before it probes, so it
        // never writes to this slot 0.
        if (Slots.empty())
            return 0;
        const size_t mask = Slots.size() - 1;
        size_t at = HashOf(id) & mask;
        size_t firstRemoved = size_t(-1);
        // The walk ends because at least half of the slots are kEmpty, which Insert keeps true by
        // counting removed slots in Used.
        for (;;)
        {
            const quint32 pos = Slots[at];
            if (pos == kEmpty)
                return firstRemoved != size_t(-1) ? firstRemoved : at;
            // A removed slot does not end the walk: the wanted id may have been placed further on
            // when this slot was still taken.
            if (pos == kRemoved)
            {
                if (firstRemoved == size_t(-1))
                    firstRemoved = at;
            }
            else if (IdOf(Records[pos]) == id)
            {
                *found = true;
                return at;
            }
            at = (at + 1) & mask;
        }
    }

    // Builds the table anew from the live records, which also clears the removed marks. The size
    // is the first power of two from 16 up that holds twice wanted: 8 gives 16 slots, 9 gives 32.
    void Rehash(size_t wanted)
    {
        size_t size = 16;
        while (size < wanted * 2)
            size *= 2;
        Slots.assign(size, kEmpty);
        Used = 0;
        const size_t mask = size - 1;
        for (size_t pos = 0; pos < Records.size(); ++pos)
        {
            if (Records[pos].NsecAndBits & kDeadBit)
                continue;
            size_t at = HashOf(IdOf(Records[pos])) & mask;
            while (Slots[at] != kEmpty)
                at = (at + 1) & mask;
            Slots[at] = quint32(pos);
            ++Used;
        }
    }

    // Offsets are 32 bits wide, hence the limit. The bytes must not be a view into Arena itself,
    // as the insertion may move it.
    quint32 Append(QByteArrayView bytes)
    {
        if (Arena.size() + size_t(bytes.size()) > std::numeric_limits<quint32>::max())
            throw CStoreError(QStringLiteral("a folder holds more file names than can be listed"));
        const quint32 at = quint32(Arena.size());
        Arena.insert(Arena.end(), bytes.begin(), bytes.end());
        return at;
    }

    quint32 DevAt(dev_t dev)
    {
        const auto it = std::find(Devs.begin(), Devs.end(), dev);
        if (it != Devs.end())
            return quint32(it - Devs.begin());
        Devs.push_back(dev);
        return quint32(Devs.size() - 1);
    }

    // Drops removed records and unused arena bytes once they are most of the table.
    void CompactWhenSparse()
    {
        // Either condition is enough: 1500 dead of 3000 records compacts, while 1500 dead of 5000
        // does so only if at least 65536 arena bytes, and half of the arena, are unused.
        const qsizetype dead = qsizetype(Records.size()) - Live;
        if (dead < 1024 || dead < Live)
        {
            if (Garbage < 65536 || Garbage < qsizetype(Arena.size()) / 2)
                return;
        }
        std::vector<ST_RECORD> records;
        std::vector<char> arena;
        records.reserve(size_t(Live));
        arena.reserve(Arena.size() - size_t(Garbage));
        for (const ST_RECORD& r : Records)
        {
            if (r.NsecAndBits & kDeadBit)
                continue;
            ST_RECORD copy = r;
            copy.NameAt = quint32(arena.size());
            arena.insert(arena.end(), Arena.begin() + r.NameAt, Arena.begin() + r.NameAt + r.NameLen);
            // Keeps the sharing of id and name bytes; copying the id separately would cost space
            // and break the meaning of equal offsets.
            if (r.IdAt == r.NameAt)
                copy.IdAt = copy.NameAt;
            else
            {
                copy.IdAt = quint32(arena.size());
                arena.insert(arena.end(), Arena.begin() + r.IdAt, Arena.begin() + r.IdAt + r.IdLen);
            }
            records.push_back(copy);
        }
        Records = std::move(records);
        Arena = std::move(arena);
        Garbage = 0;
        // Records have new positions now, so the old slots are meaningless. The extra one leaves
        // room for the insertion that may follow.
        Rehash(size_t(Live) + 1);
    }

    quint32 Insert(QByteArrayView id, bool inCur, QByteArrayView name, dev_t dev, ino_t ino, off_t size,
                   const struct timespec& time)
    {
        if (id.size() > 0xFFFF || name.size() > 0xFFFF)
            throw CStoreError(QStringLiteral("a file name in a folder is too long to be listed"));
        // Compaction and rehashing both move things, so they come before Probe; a slot or position
        // found earlier would be stale.
        CompactWhenSparse();
        // Sized by Live, not Used: with 16 slots, 8 used and 3 live, the table is rebuilt at 16
        // slots with 3 used instead of growing.
        if (size_t(Used + 1) * 2 > Slots.size())
            Rehash(size_t(Live) + 1);
        bool found = false;
        const size_t slot = Probe(id, &found);
        quint32 pos;
        if (found)
        {
            // A known id keeps its record position. Its old bytes stay in the arena as garbage,
            // and the new name is appended even if it is the same.
            pos = Slots[slot];
            ST_RECORD& old = Records[pos];
            Garbage += old.NameLen + (old.IdAt != old.NameAt ? old.IdLen : 0);
        }
        else
        {
            pos = quint32(Records.size());
            if (pos >= kRemoved)
                throw CStoreError(QStringLiteral("a folder holds more files than can be listed"));
            Records.emplace_back();
            // A reused removed slot is already counted in Used.
            if (Slots[slot] == kEmpty)
                ++Used;
            Slots[slot] = pos;
            ++Live;
        }
        ST_RECORD r;
        r.Ino = quint64(ino);
        r.Size = qint64(size);
        r.Sec = qint64(time.tv_sec);
        r.NsecAndBits = (quint32(time.tv_nsec) & kNsecMask) | (inCur ? kCurBit : 0);
        r.DevAt = DevAt(dev);
        r.NameLen = quint16(name.size());
        r.IdLen = quint16(id.size());
        r.NameAt = Append(name);
        // The name "17.host,S=120:2,S" begins with its id "17.host" and shares its bytes;
        // "17.host,S=120,x:2,S" has the id "17.host,x", which is appended separately.
        r.IdAt = name.startsWith(id) ? r.NameAt : Append(id);
        Records[pos] = r;
        return pos;
    }

    void Remove(QByteArrayView id)
    {
        bool found = false;
        const size_t slot = Probe(id, &found);
        if (!found)
            return;
        ST_RECORD& r = Records[Slots[slot]];
        Garbage += r.NameLen + (r.IdAt != r.NameAt ? r.IdLen : 0);
        r.NsecAndBits |= kDeadBit;
        // Marked removed, not empty, so that ids placed beyond this slot are still found. Used
        // therefore stays as it is.
        Slots[slot] = kRemoved;
        --Live;
        // Has to come last: it may replace Records, which leaves r dangling.
        CompactWhenSparse();
    }
};

// These members are defined here because the shared pointer needs the complete CData to copy or
// destroy it.
CMaildirIndex::CMaildirIndex() : d(new CData) {}
CMaildirIndex::CMaildirIndex(const CMaildirIndex&) = default;
CMaildirIndex& CMaildirIndex::operator=(const CMaildirIndex&) = default;
CMaildirIndex::~CMaildirIndex() = default;

qsizetype CMaildirIndex::Count() const
{
    return d->Live;
}

void CMaildirIndex::Clear()
{
    // Other copies keep the old data; only this index lets go of it.
    d = new CData;
}

void CMaildirIndex::Reserve(qsizetype count, qsizetype nameBytes)
{
    d->Records.reserve(size_t(count));
    d->Arena.reserve(size_t(nameBytes));
    // Grows the table at once, so that a listing of known size is not rehashed again and again
    // while it is filled.
    if (size_t(count) * 2 > d->Slots.size())
        d->Rehash(size_t(count));
}

CMaildirIndex::Pos CMaildirIndex::Find(QStringView id) const
{
    // A stored id is well-formed text: a broken one names nothing, and never the id whose UTF-8 it
    // would be turned into.
    if (!id.isValidUtf16())
        return kNone;
    return FindUtf8(id.toUtf8());
}

CMaildirIndex::Pos CMaildirIndex::FindUtf8(QByteArrayView idUtf8) const
{
    bool found = false;
    const size_t slot = d->Probe(idUtf8, &found);
    return found ? d->Slots[slot] : kNone;
}

CMaildirIndex::Pos CMaildirIndex::Insert(QStringView id, const ST_MAILDIR_FILE& file)
{
    // Any SubDir other than "cur" is recorded as new/.
    return d->Insert(id.toUtf8(), file.SubDir == "cur", file.Name, file.Dev, file.Ino, file.Size, file.Time);
}

CMaildirIndex::Pos CMaildirIndex::Insert(QByteArrayView idUtf8, bool inCur, QByteArrayView name, dev_t dev,
                                         ino_t ino, off_t size, const struct timespec& time)
{
    return d->Insert(idUtf8, inCur, name, dev, ino, size, time);
}

void CMaildirIndex::Remove(QStringView id)
{
    // A broken id is ignored for the same reason as in Find. A well-formed one detaches shared
    // data even when it is not in the index.
    if (id.isValidUtf16())
        d->Remove(id.toUtf8());
}

CMaildirIndex::Pos CMaildirIndex::End() const
{
    // Counts dead records too, so it can be larger than Count().
    return Pos(d->Records.size());
}

bool CMaildirIndex::IsLive(Pos pos) const
{
    // The position is not range-checked: kNone must be ruled out before this or the other
    // accessors are called.
    return !(d->Records[pos].NsecAndBits & kDeadBit);
}

QString CMaildirIndex::Id(Pos pos) const
{
    return QString::fromUtf8(d->IdOf(d->Records[pos]));
}

QByteArrayView CMaildirIndex::Name(Pos pos) const
{
    // The view points into the arena and holds only until the index changes or is destroyed;
    // File() gives a copy of the name instead.
    return d->NameOf(d->Records[pos]);
}

bool CMaildirIndex::InCur(Pos pos) const
{
    return d->Records[pos].NsecAndBits & kCurBit;
}

ino_t CMaildirIndex::Ino(Pos pos) const
{
    return ino_t(d->Records[pos].Ino);
}

off_t CMaildirIndex::Size(Pos pos) const
{
    return off_t(d->Records[pos].Size);
}

struct timespec CMaildirIndex::Time(Pos pos) const
{
    const CData::ST_RECORD& r = d->Records[pos];
    struct timespec time = {};
    time.tv_sec = time_t(r.Sec);
    time.tv_nsec = long(r.NsecAndBits & kNsecMask);
    return time;
}

ST_MAILDIR_FILE CMaildirIndex::File(Pos pos) const
{
    const CData::ST_RECORD& r = d->Records[pos];
    ST_MAILDIR_FILE file;
    file.SubDir = (r.NsecAndBits & kCurBit) ? CurDir() : NewDir();
    file.Name = d->NameOf(r).toByteArray();
    file.Dev = d->Devs[r.DevAt];
    file.Ino = ino_t(r.Ino);
    file.Size = off_t(r.Size);
    file.Time = Time(pos);
    return file;
}

bool CMaildirIndex::IsSame(Pos pos, const ST_MAILDIR_FILE& file) const
{
    // Name and subdirectory are left out on purpose, so a file renamed for new flags or moved from
    // new/ to cur/ still counts as the same.
    const CData::ST_RECORD& r = d->Records[pos];
    return d->Devs[r.DevAt] == file.Dev && r.Ino == quint64(file.Ino) && r.Size == qint64(file.Size) &&
           r.Sec == qint64(file.Time.tv_sec) && (r.NsecAndBits & kNsecMask) == quint32(file.Time.tv_nsec);
}
