/*
 * Serves one IMAP account as a tree of folders and messages over a single connection. Calls that
 * need the server run their step inside Attempt, which takes the link's lock, opens the connection
 * and repeats a step that changes nothing once after a lost connection. A step selects the folder
 * first, because message ids carry the UIDVALIDITY the open folder must match, and then sends UID
 * commands built with libetpan, whose answers become ST_FETCHED records. Records, header blocks
 * and bodies once fetched are cached, and Forget drops a changed message from those caches.
 * Changes are checked by asking the server again.
 */
#include "mailstore/imap/CImapStore.h"

#include "mailstore/imap/CImapSource.h"

#include "base/CLog.h"
#include "mailstore/backend/CHeaderBlock.h"
#include "mailstore/backend/CModifiedUtf7.h"
#include "mailstore/mime/CHeaderFields.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>

#include <libetpan/libetpan.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

namespace
{
// The root stands for the account itself. The id cannot clash with a listed folder, as ReadFolders
// skips a mailbox of that name.
const QString kRootId = QStringLiteral("/");
// ReadHeaderBlock cuts a longer block off here, also one whose end was not found, so a single
// message cannot fill m_headers.
const qsizetype kHeaderLimit = 1024 * 1024;
// Header blocks read by one command: a few hundred keep the round trips rare and the answer small.
const int kHeaderBatch = 250;
// How long listing records stay good for answering MessageInfo.
const qint64 kInfoMaxAgeMs = 30000;
// Whole messages kept for reading again; a larger message is not kept.
const qint64 kBodyCacheBytes = 8 * 1024 * 1024;
// The largest body KeepBody takes. At 1 MiB at least eight bodies fit the full cache, and two the
// smaller one used while reading ahead.
const qint64 kBodyKeptLimit = 1024 * 1024;
const qint64 kBodyAheadKeptBytes = 2 * 1024 * 1024;
// How many calls on the connection this thread is within.
thread_local int t_connectionHeld = 0;

// libetpan objects freed when they go out of scope.
struct SetFree
{
    // unique_ptr calls this only for a set that is not null, so a pointer libetpan left null can
    // be wrapped without a test.
    void operator()(mailimap_set* set) const { mailimap_set_free(set); }
};
using SetPtr = std::unique_ptr<mailimap_set, SetFree>;

// The caller owns the set and the commands only borrow it, so it must live until the command has
// returned.
SetPtr SingleUid(quint32 uid)
{
    return SetPtr(mailimap_set_new_single(uid));
}

// Each UID becomes an entry of its own; neighbours are not joined into ranges as StreamBodies
// does. An empty list would make an empty set, which no IMAP command accepts, so callers test for
// that first.
SetPtr SetOf(const QList<quint32>& uids)
{
    SetPtr set(mailimap_set_new_empty());
    for (const quint32 uid : uids)
        mailimap_set_add_single(set.get(), uid);
    return set;
}

// In UTC: the same instant as local time, without a look at the time zone for each of a folder's
// messages (Qt's conversion to and from local time reads the zone anew each time).
QDateTime FromImapDate(const mailimap_date_time* date)
{
    // An invalid time stands for a date the server did not give.
    if (!date)
        return QDateTime();
    const int zone = date->dt_zone;
    const int sign = zone < 0 ? -1 : 1;
    // The zone is hhmm written as one decimal number, so hours and minutes are split on its
    // absolute value and the sign is put back after. A zone of -530 has sign -1, 530 / 100 = 5
    // hours and 530 % 100 = 30 minutes, which makes -(18000 + 1800) = -19800 seconds.
    const int offset = sign * ((sign * zone) / 100 * 3600 + (sign * zone) % 100 * 60);
    // The fields are first taken as if they were UTC, and the offset is removed after: 10:00 at
    // zone 200 has the offset 7200 and becomes 08:00 UTC.
    const QDateTime stamp(QDate(date->dt_year, date->dt_month, date->dt_day),
                          QTime(date->dt_hour, date->dt_min, date->dt_sec), Qt::UTC);
    return stamp.addSecs(-offset);
}

// The time is written in UTC with zone 0, so no offset has to be worked out. An invalid time gives
// null, with which APPEND sends no date and the server stamps the message with the time it stores
// it. The caller frees the result.
mailimap_date_time* ToImapDate(const QDateTime& time)
{
    if (!time.isValid())
        return nullptr;
    const QDateTime utc = time.toUTC();
    return mailimap_date_time_new(utc.date().day(), utc.date().month(), utc.date().year(), utc.time().hour(),
                                  utc.time().minute(), utc.time().second(), 0);
}

// Mail on the wire has CR LF line ends: a bare LF becomes CR LF, nothing else changes.
QByteArray ToCrLf(const QByteArray& data)
{
    QByteArray out;
    // Room for one added CR in 40 bytes, so 4000 bytes reserve 4100. Data with shorter lines only
    // makes the array grow.
    out.reserve(data.size() + data.size() / 40);
    for (qsizetype i = 0; i < data.size(); ++i)
    {
        // The test for the first byte keeps the look back inside the data. A line end that already
        // has its CR stays as it is, so converting twice gives the same bytes: "a", LF becomes
        // "a", CR, LF and remains so. A CR without LF is copied unchanged.
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
            out += '\r';
        out += data[i];
    }
    return out;
}

// Builds the flag list for APPEND and STORE. The list owns its flags and each flag owns its name,
// so freeing the list, or the command part that took it over, frees them all. That is why names
// are copied with strdup: libetpan releases them with free.
mailimap_flag_list* FlagList(bool seen, bool flagged, bool deleted, bool answered = false,
                             const QStringList& other = {})
{
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    for (const QString& flag : other)
    {
        const QByteArray name = flag.toUtf8();
        // libetpan has a kind of its own for the draft flag. Other names with a backslash are
        // passed without it, as libetpan writes it when sending: "\Foo" goes in as "Foo". A name
        // without a backslash is a keyword, and an empty one adds nothing.
        if (name.compare("\\Draft", Qt::CaseInsensitive) == 0)
            mailimap_flag_list_add(list, mailimap_flag_new_draft());
        else if (name.startsWith('\\'))
            mailimap_flag_list_add(list, mailimap_flag_new_flag_extension(::strdup(name.constData() + 1)));
        else if (!name.isEmpty())
            mailimap_flag_list_add(list, mailimap_flag_new_flag_keyword(::strdup(name.constData())));
    }
    if (answered)
        mailimap_flag_list_add(list, mailimap_flag_new_answered());
    if (seen)
        mailimap_flag_list_add(list, mailimap_flag_new_seen());
    if (flagged)
        mailimap_flag_list_add(list, mailimap_flag_new_flagged());
    if (deleted)
        mailimap_flag_list_add(list, mailimap_flag_new_deleted());
    return list;
}

// A non-zero 32-bit number in digits; padded says it is written with exactly ten.
bool ParseUint(QStringView text, quint32* value, bool padded)
{
    bool ok = false;
    const qulonglong number = text.toULongLong(&ok);
    // toULongLong also accepts text that is not digits alone, such as surrounding spaces, so the
    // characters are tested too. With the rules on length and leading zeros each number has one
    // spelling: "0000000012" passes only as padded and "12" only as not padded. That lets ids be
    // compared as text. On failure the value is left untouched.
    const bool digits = std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digits || number == 0 || number > 0xFFFFFFFFull ||
        (padded ? text.size() != 10 : text.startsWith(u'0')))
        return false;
    *value = quint32(number);
    return true;
}

// One hook serves all stores of the process. It is read without a lock, so it has to be set while
// no other thread is inside a call.
CImapStore::StepHook g_stepHook;

// Tells the hook how far a change has come. It runs on the calling thread with the connection
// held. The message id is empty when the server gave no UID for a stored message.
void Step(const char* step, const QString& folderId, const QString& messageId)
{
    if (g_stepHook)
        g_stepHook(step, folderId, messageId);
}

// The UID of a well-formed message id, else 0.
quint32 Uid(const QString& messageId)
{
    // Takes the part after the first colon, so "7:0000000042" gives 42. Without a colon that part
    // is empty and converts to 0, which no message has as its UID.
    return messageId.section(QLatin1Char(':'), 1).toUInt();
}

// INBOX is the one mailbox name that IMAP takes in any letter case. ReadFolders writes it in a
// single way, so that folder ids can be compared byte by byte.
bool IsInbox(const QByteArray& name)
{
    return name.toUpper() == "INBOX";
}

// The id of the message a change the server has confirmed made, as find tells it. The change is made
// whatever find meets: a failure there fails the call as a change that may be made (a lost connection
// or the stop does so in Attempt), never as one that was not.
template <typename F> QString MadeAnyway(F&& find)
{
    try
    {
        return find();
    }
    catch (const CImapConnectionLost&)
    {
        // A lost connection and a stop are passed on as they are, because Attempt further out has
        // to see them: it clears the selected folder and marks the change as one that may be made.
        throw;
    }
    catch (const CImapStopped&)
    {
        throw;
    }
    catch (const CStoreError& error)
    {
        if (error.ChangeMayBeMade())
            throw;
        throw CStoreError(error.Message(), true);
    }
}

// The header block of a message or of the start of one: all of it where it has no end.
QByteArray HeaderBlockOf(const QByteArray& bytes)
{
    const qsizetype end = CHeaderBlock::FindEnd(bytes);
    return end < 0 ? bytes : bytes.left(end);
}

// The keywords among a message's other flags: those without a backslash.
QStringList KeywordsOf(const QStringList& other)
{
    // The order of the list is kept. ToFetched has sorted it and removed doubles, and SetKeywords
    // depends on that when it compares.
    QStringList keywords;
    for (const QString& flag : other)
    {
        if (!flag.startsWith(QLatin1Char('\\')))
            keywords.append(flag);
    }
    return keywords;
}
} // namespace

// OtherFlags takes all remaining flags, keywords among them, and Keywords repeats the keywords
// alone: "\Draft" and "work" give the text "\Draft work" and the keyword list with "work".
// RestoreMessage joins the two again and removes the doubles.
ST_BACKEND_MESSAGE CImapStore::MessageOf(const ST_FETCHED& item, const QString& id)
{
    ST_BACKEND_MESSAGE message;
    message.Id = id;
    message.Size = item.Size;
    message.FileTime = item.InternalDate;
    message.Seen = item.Seen;
    message.Flagged = item.Flagged;
    message.Answered = item.Answered;
    message.OtherFlags = item.Other.join(QLatin1Char(' '));
    message.Keywords = KeywordsOf(item.Other);
    return message;
}

// The id is made of user, host and port and not of the display name, so two stores of the same
// account have the same id, and LockForChanges asks for the same lock.
CImapStore::CImapStore(const QString& displayName, const ST_IMAP_ACCOUNT& account)
    : m_displayName(displayName),
      m_storeId(QStringLiteral("imap://%1@%2:%3").arg(account.User, account.Host).arg(account.Port)),
      m_connection(account), m_sourceLink(std::make_shared<ST_IMAP_SOURCE_LINK>())
{
    m_clock.start();
    m_sourceLink->Store = this;
}

CImapStore::~CImapStore()
{
    // The reading ahead must end before the lock is taken. Its thread uses the connection under
    // that same lock and EndReads waits for the thread, so with the lock held here the two would
    // wait for each other.
    EndReadAhead();
    // A source that outlives its store reads nothing more; one reading now is waited for.
    std::lock_guard<std::recursive_mutex> lock(m_sourceLink->Mutex);
    m_sourceLink->Store = nullptr;
}

void CImapStore::SetStepHook(StepHook hook)
{
    g_stepHook = std::move(hook);
}

void CImapStore::SetStopToken(std::stop_token stop)
{
    m_connection.SetStopToken(std::move(stop));
}

// Runs step on an open connection under the link's lock. With changesNothing a lost connection
// gets one more try, so step may run twice: it has to select its folder again and build its
// results from nothing. Otherwise step runs at most once. Calls may be nested, as the lock is
// recursive; a step that changes something looks up folders through an Attempt of its own. Errors
// other than a stop or a lost connection pass through unchanged.
template <typename F> auto CImapStore::Attempt(bool changesNothing, F&& step) -> decltype(step())
{
    // A change ends the reading ahead first: what was fetched ahead may be what it changes. (Within a
    // call that holds the connection already, the reading ahead has been ended before, or waits.)
    if (!changesNothing && t_connectionHeld == 0)
        EndReadAhead();
    // The connection serves one call at a time: the thread reading ahead uses it too.
    std::lock_guard<std::recursive_mutex> link(m_sourceLink->Mutex);
    // Counted per thread, so that a nested call knows it is inside another one. Ending the reading
    // ahead there would wait for a thread that may need the lock this one holds. The guard counts
    // down again also when step throws.
    ++t_connectionHeld;
    const auto release = qScopeGuard([]() { --t_connectionHeld; });
    for (int attempt = 0;; ++attempt)
    {
        try
        {
            // Called before each try, as after a loss this is what connects again.
            m_connection.Open();
            return step();
        }
        catch (const CImapStopped& stopped)
        {
            // The connection is gone with the stop; a later call selects anew. A change in flight may
            // have reached the server.
            m_selected.clear();
            if (changesNothing)
                throw;
            throw CImapStopped(stopped.Message(), true);
        }
        catch (const CImapConnectionLost& lost)
        {
            // A new session has no folder open. Were the old name kept, Select would think the
            // folder still open, and the next UID command would go to a session without one.
            m_selected.clear();
            // A change may or may not have reached the server: it is never sent twice.
            if (!changesNothing)
                throw CStoreError(
                    lost.Message() + QStringLiteral("; whether the change was made is not known"), true);
            // The first loss falls through to the warning and the loop runs again; the second ends
            // the call with an error.
            if (attempt > 0)
                throw CStoreError(lost.Message());
            qCWarning(lcStore).noquote() << lost.Message() + QStringLiteral("; connecting again");
        }
    }
}

QString CImapStore::MessageIdOf(quint32 validity, quint32 uid) const
{
    return MessageIdOf(QString::number(validity) + QLatin1Char(':'), uid);
}

// Takes the UIDVALIDITY with its colon ready made, so that ListMessages formats it once for a
// folder and not again for each message.
QString CImapStore::MessageIdOf(const QString& prefix, quint32 uid)
{
    // Ten digits: ids of one folder order as their UIDs do, so ties keep the first delivered first.
    QString id(prefix.size() + 10, Qt::Uninitialized);
    QChar* out = id.data();
    std::copy(prefix.cbegin(), prefix.cend(), out);
    // Filled from the right, one digit at a time, with zeros once the UID is used up: the prefix
    // "7:" and UID 42 give "7:0000000042". Ten places hold the largest 32-bit number, 4294967295.
    for (qsizetype i = id.size() - 1; i >= prefix.size(); --i, uid /= 10)
        out[i] = QChar(u'0' + uid % 10);
    return id;
}

QString CImapStore::Describe(const QString& folderId, const QString& messageId) const
{
    return QStringLiteral("message %1 in folder \"%2\" of store \"%3\"")
        .arg(messageId, folderId, m_displayName);
}

// Also thrown for a message that is still on the server but marked \Deleted, in the calls that
// treat such a message as no longer there.
void CImapStore::ThrowGone(const QString& folderId, const QString& messageId) const
{
    throw CStoreError(Describe(folderId, messageId) + QStringLiteral(" is gone"));
}

void CImapStore::ThrowUnread(const QString& folderId, const QString& messageId) const
{
    // The server named the message but sent none of its content: it failed to read it (and said so
    // with NO, or dropped it from the answer). The message is still there.
    throw CStoreError(Describe(folderId, messageId) +
                      QStringLiteral(" could not be read: the server sent none of its content"));
}

// ---- folders ----

void CImapStore::ReadFolders()
{
    // LIST with an empty reference and "*" names the mailboxes of all levels. The new list is
    // built aside and replaces m_folders at the end, so a failed listing leaves the earlier one in
    // place.
    clist* result = nullptr;
    const int status = mailimap_list(m_connection.Session(), "", "*", &result);
    // libetpan hands over what came with a refusal too.
    if (status != MAILIMAP_NO_ERROR && result)
    {
        mailimap_list_result_free(result);
        result = nullptr;
    }
    m_connection.Check(status, QStringLiteral("listing the folders"));
    QList<ST_FOLDER> folders;
    for (clistiter* it = clist_begin(result); it; it = clist_next(it))
    {
        const auto* entry = static_cast<mailimap_mailbox_list*>(clist_content(it));
        if (!entry->mb_name)
            continue;
        ST_FOLDER folder;
        // The name stays in the bytes the server sent. Folder ids are made from it with fromLatin1
        // and turned back with toLatin1, which keeps each byte, so an id can go straight into a
        // command. Only FolderName decodes it, for showing.
        folder.Name = entry->mb_name;
        // The root's id is never a mailbox.
        if (folder.Name.isEmpty() || folder.Name == kRootId.toLatin1() || folder.Name.contains('\r') ||
            folder.Name.contains('\n'))
            continue;
        if (IsInbox(folder.Name))
            folder.Name = "INBOX";
        // One delimiter serves the whole store: the last entry that has one decides, and an entry
        // without one changes nothing.
        if (entry->mb_delimiter)
            m_delimiter = entry->mb_delimiter;
        if (const mailimap_mbx_list_flags* flags = entry->mb_flag)
        {
            // That a mailbox cannot be opened may be told in two places, as the selection flag or
            // by name among the other flags. The names there come without their backslash and are
            // compared in lower case, as servers differ in how they write them.
            if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG &&
                flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT)
                folder.NoSelect = true;
            for (clistiter* f = clist_begin(flags->mbf_oflags); f; f = clist_next(f))
            {
                const auto* flag = static_cast<mailimap_mbx_list_oflag*>(clist_content(f));
                if (flag->of_type != MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT || !flag->of_flag_ext)
                    continue;
                const QByteArray name = QByteArray(flag->of_flag_ext).toLower();
                if (name == "trash")
                    folder.Trash = true;
                else if (name == "noselect" || name == "nonexistent")
                    folder.NoSelect = true;
            }
        }
        folders.append(folder);
    }
    mailimap_list_result_free(result);
    // Replacing the list ends the life of pointers and references into the old one. A caller that
    // may cause another listing while it still needs the folder keeps a copy of the ST_FOLDER.
    m_folders = folders;
    m_foldersRead = true;
}

// Asks the server only the first time or when refresh is set. A failed refresh throws and leaves
// the earlier listing for later calls.
const QList<CImapStore::ST_FOLDER>& CImapStore::Folders(bool refresh)
{
    if (!m_foldersRead || refresh)
        Attempt(true, [&]() { ReadFolders(); });
    return m_folders;
}

// The first pass searches the listing held and the second asks the server anew, so only a folder
// not found costs a round trip. The pointer leads into m_folders and lasts until the next listing.
const CImapStore::ST_FOLDER* CImapStore::FindFolder(const QString& folderId)
{
    const QByteArray name = folderId.toLatin1();
    for (int pass = 0; pass < 2; ++pass)
    {
        // A folder made by another program since the last listing is found on a fresh one.
        for (const ST_FOLDER& folder : Folders(pass == 1))
        {
            if (folder.Name == name)
                return &folder;
        }
    }
    return nullptr;
}

// Throws for the root, for an unknown folder and for one that cannot be selected, so that what it
// returns can be given to Select. The reference leads into m_folders, as with FindFolder.
const CImapStore::ST_FOLDER& CImapStore::RequireMailbox(const QString& folderId)
{
    if (folderId == kRootId)
        throw CStoreError(QStringLiteral("the root of store \"%1\" holds no messages").arg(m_displayName));
    const ST_FOLDER* folder = FindFolder(folderId);
    if (!folder)
        throw CStoreError(QStringLiteral("store \"%1\" has no folder \"%2\"").arg(m_displayName, folderId));
    if (folder->NoSelect)
        throw CStoreError(
            QStringLiteral("folder \"%1\" of store \"%2\" holds no messages").arg(folderId, m_displayName));
    return *folder;
}

// The delimiter is known only from a listing, so one is made when there has been none. Callers
// take 0 for a server without folder levels.
char CImapStore::Delimiter()
{
    Folders(false);
    return m_delimiter;
}

QString CImapStore::RootFolderId() const
{
    return kRootId;
}

QStringList CImapStore::ChildFolderIds(const QString& folderId)
{
    if (folderId != kRootId && !FindFolder(folderId))
        throw CStoreError(QStringLiteral("store \"%1\" has no folder \"%2\"").arg(m_displayName, folderId));
    // Taken after FindFolder, which may have listed anew and replaced the list. ParentFolderId in
    // the loop uses the listing too, but only the one already held, so the reference stays good.
    const QList<ST_FOLDER>& folders = Folders(false);
    QStringList children;
    bool hasInbox = false;
    for (const ST_FOLDER& folder : folders)
    {
        const QString id = QString::fromLatin1(folder.Name);
        if (ParentFolderId(id) != folderId)
            continue;
        if (folder.Name == "INBOX")
            hasInbox = true;
        else
            children.append(id);
    }
    // Sorted by the name shown and not by the id, which may be encoded. Names that differ only in
    // letter case, such as "Work" and "work", are ordered by id, so the result does not depend on
    // the order the server listed them in.
    std::sort(children.begin(), children.end(),
              [this](const QString& a, const QString& b)
              {
                  const int c = FolderName(a).compare(FolderName(b), Qt::CaseInsensitive);
                  return c != 0 ? c < 0 : a < b;
              });
    // The inbox was kept out of the sort, so that it comes first whatever the other names are.
    if (hasInbox)
        children.prepend(QStringLiteral("INBOX"));
    return children;
}

QString CImapStore::ParentFolderId(const QString& folderId)
{
    if (folderId == kRootId)
        return QString();
    const char delimiter = Delimiter();
    const qsizetype cut = delimiter ? folderId.lastIndexOf(QLatin1Char(delimiter)) : -1;
    // With "/" as delimiter "A/B/C" has the parent "A/B". "A" has no delimiter, the cut is -1 and
    // the parent is the root. A delimiter at the very front gives the root too, as nothing stands
    // before it.
    return cut <= 0 ? kRootId : folderId.left(cut);
}

bool CImapStore::FolderExists(const QString& folderId)
{
    if (folderId == kRootId)
        return true;
    if (folderId.isEmpty())
        return false;
    try
    {
        return FindFolder(folderId) != nullptr;
    }
    catch (const CStoreError&)
    {
        // A failure to reach the server is answered like a missing folder, so false does not prove
        // that the folder is not there.
        return false;
    }
}

QString CImapStore::FolderName(const QString& folderId)
{
    if (folderId == kRootId)
        return m_displayName;
    if (folderId == QLatin1String("INBOX"))
        return QStringLiteral("Inbox");
    const char delimiter = Delimiter();
    // Only the last part is shown, as the parents have entries of their own: with "/" the id "A/B"
    // gives "B".
    const QString last = delimiter ? folderId.section(QLatin1Char(delimiter), -1) : folderId;
    const QString decoded = CModifiedUtf7::Decode(last.toLatin1());
    // A name that is not modified UTF-7 is shown as the server sent it.
    return decoded.isNull() ? last : decoded;
}

QString CImapStore::ChildId(const QString& parentId, const QString& name)
{
    // The name is encoded before it is joined to the parent, so that the id equals what the server
    // will list. At the root any spelling of "inbox" means the one INBOX; with "/" as delimiter,
    // "Work" below "A" becomes "A/Work".
    const QString encoded = QString::fromLatin1(CModifiedUtf7::Encode(name));
    if (parentId == kRootId)
        return name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0 ? QStringLiteral("INBOX")
                                                                              : encoded;
    return parentId + QLatin1Char(Delimiter()) + encoded;
}

QString CImapStore::FolderNameRefusal(const QString& parentId, const QString& name)
{
    // An empty text means the name is allowed. The rules of the base class come first and those of
    // IMAP after; CreateFolder asks here before it sends anything.
    QString refusal = CStoreBackend::FolderNameRefusal(parentId, name);
    if (!refusal.isEmpty())
        return refusal;
    const char delimiter = Delimiter();
    // A delimiter in the name would make a folder on another level than asked: with "/", "A/B"
    // would be a folder B inside A.
    if (delimiter && name.contains(QLatin1Char(delimiter)))
        return QStringLiteral(
                   "\"%1\" is not a folder name: it holds \"%2\", which separates folders on the server")
            .arg(name, QString(QLatin1Char(delimiter)));
    // Both characters are wildcards in a LIST command, so a folder with one of them in its name
    // could not be asked for by that name alone.
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('%')))
        return QStringLiteral("\"%1\" is not a folder name: IMAP folder names hold no \"*\" or \"%\"")
            .arg(name);
    if (parentId != kRootId && !FindFolder(parentId))
        return QStringLiteral("store \"%1\" has no folder \"%2\"").arg(m_displayName, parentId);
    return QString();
}

QString CImapStore::CreateFolder(const QString& parentId, const QString& name)
{
    const QString refusal = FolderNameRefusal(parentId, name);
    if (!refusal.isEmpty())
        throw CStoreError(refusal);
    const QString id = ChildId(parentId, name);
    // A folder that is there already is the result and no error, so asking for it twice gives the
    // same id.
    if (FindFolder(id))
        return id;
    Attempt(false,
            [&]()
            {
                const QByteArray mailbox = id.toLatin1();
                m_connection.Check(mailimap_create(m_connection.Session(), mailbox.constData()),
                                   QStringLiteral("creating folder \"%1\"").arg(name));
            });
    // The new folder is not in the listing held, so FindFolder goes on to a fresh one. That
    // confirms the folder and brings it into m_folders at once.
    if (!FindFolder(id))
        throw CStoreError(
            QStringLiteral("cannot create folder \"%1\" in store \"%2\": the server does not list it")
                .arg(name, m_displayName));
    return id;
}

void CImapStore::DeleteFolder(const QString& folderId)
{
    // A copy, because the listings below replace m_folders while the name is still needed.
    const ST_FOLDER folder = RequireMailbox(folderId);
    const auto refuse = [&](const QString& why)
    {
        throw CStoreError(QStringLiteral("folder \"%1\" of store \"%2\" is not removed: %3")
                              .arg(FolderName(folderId), m_displayName, why));
    };
    if (folder.Name == "INBOX")
        refuse(QStringLiteral("it is the inbox"));
    // Listed anew, so that a folder another program has just made inside this one is seen as well.
    for (const ST_FOLDER& other : Folders(true))
    {
        if (ParentFolderId(QString::fromLatin1(other.Name)) == folderId)
            refuse(QStringLiteral("it holds folders"));
    }
    // IMAP removes a folder with whatever it holds, and another program may file a message into it
    // between our check and the removal. So the folder is first renamed to a name no other program
    // knows, checked empty under that name, and only then removed; holding anything, it gets its
    // name back.
    const QByteArray parked =
        folder.Name + "-removing-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    Attempt(false,
            [&]()
            {
                // The session moves to the inbox first, so that the folder is not the open one
                // while its name changes.
                Select("INBOX", true);
                m_connection.Check(
                    mailimap_rename(m_connection.Session(), folder.Name.constData(), parked.constData()),
                    QStringLiteral("renaming folder \"%1\" before removing it").arg(folderId));
                m_selected.clear();
                Select(parked, true);
                const mailimap_selection_info* info = m_connection.Session()->imap_selection_info;
                // The folder counts as empty only when the server said so with a count of 0;
                // without a count it is kept. This is read before the next Select, which replaces
                // the selection's data.
                const bool empty = info && info->sel_has_exists && info->sel_exists == 0;
                // Not the open folder: some servers end the session when that one goes.
                Select("INBOX", true);
                // The name is given back before refuse is called, as refuse throws. Should the
                // renaming fail, the error names the folder as it is called now, so that it can be
                // found.
                if (!empty)
                {
                    m_connection.Check(
                        mailimap_rename(m_connection.Session(), parked.constData(), folder.Name.constData()),
                        QStringLiteral("giving folder \"%1\" its name back (it is now \"%2\")")
                            .arg(folderId, QString::fromLatin1(parked)));
                    refuse(QStringLiteral("it holds messages"));
                }
                m_connection.Check(mailimap_delete(m_connection.Session(), parked.constData()),
                                   QStringLiteral("removing folder \"%1\"").arg(folderId));
            });
    // The order of the removed folder's messages must not serve a folder made later under the same
    // name.
    m_listed.remove(folderId);
    // The listing is read again, so the removal is confirmed by what the server shows and
    // m_folders no longer holds the folder.
    for (const ST_FOLDER& other : Folders(true))
    {
        if (other.Name == folder.Name)
            refuse(QStringLiteral("the server still lists it"));
    }
}

// The folder the server marks as trash wins, whatever its name. After it come the usual names in
// their order, compared exactly, each at the top level or directly below the inbox. A folder that
// cannot be opened is passed over. When none is found, the answer is an empty id or a new folder,
// as createWhenMissing says.
QString CImapStore::DeletedItemsFolderId(bool createWhenMissing)
{
    const QList<ST_FOLDER>& folders = Folders(false);
    for (const ST_FOLDER& folder : folders)
    {
        if (folder.Trash && !folder.NoSelect)
            return QString::fromLatin1(folder.Name);
    }
    // Servers whose folders all live below the inbox ("INBOX.Trash") have it there.
    const QByteArray belowInbox = QByteArray("INBOX") + Delimiter();
    for (const char* usual : {"Trash", "Deleted Items", "Deleted Messages"})
    {
        for (const ST_FOLDER& folder : folders)
        {
            if ((folder.Name == usual || folder.Name == belowInbox + usual) && !folder.NoSelect)
                return QString::fromLatin1(folder.Name);
        }
    }
    if (!createWhenMissing)
        return QString();
    return CreateFolder(kRootId, QStringLiteral("Trash"));
}

// ---- messages ----

quint32 CImapStore::Select(const QByteArray& mailbox, bool fresh)
{
    // A session has one open folder, and UID commands go to it, so each step must select before it
    // sends them. A folder already open is not opened again unless fresh is set, which is needed
    // where the current message count or UIDNEXT matters.
    if (m_selected == mailbox && !fresh)
        return m_selectedValidity;
    // Cleared before the command, because a failed SELECT leaves the session without an open
    // folder and the next call has to select again.
    m_selected.clear();
    mailimap* imap = m_connection.Session();
    m_connection.Check(mailimap_select(imap, mailbox.constData()),
                       QStringLiteral("opening folder \"%1\"").arg(QString::fromLatin1(mailbox)));
    m_selected = mailbox;
    m_selectedValidity = imap->imap_selection_info ? imap->imap_selection_info->sel_uidvalidity : 0;
    // UIDNEXT is the lowest UID a message added later can get, and 0 stands for a value not told.
    // FindNewMessage searches from here.
    m_selectedUidNext = imap->imap_selection_info ? imap->imap_selection_info->sel_uidnext : 0;
    return m_selectedValidity;
}

// Opens the message's folder and gives the UID for the commands that follow. The id must be
// written just as MessageIdOf writes it: "7:0000000042" is one and "7:42" is not, and a wrong one
// is refused before the server is asked. Whether the message itself is still there is not tested
// here; the fetch that follows shows it.
quint32 CImapStore::SelectMessage(const QString& folderId, const QString& messageId)
{
    const qsizetype colon = messageId.indexOf(QLatin1Char(':'));
    quint32 validity = 0;
    quint32 uid = 0;
    if (colon <= 0 || !ParseUint(QStringView(messageId).left(colon), &validity, false) ||
        !ParseUint(QStringView(messageId).mid(colon + 1), &uid, true))
        throw CStoreError(QStringLiteral("\"%1\" is not a message id").arg(messageId));
    const ST_FOLDER& folder = RequireMailbox(folderId);
    // The same UID under another UIDVALIDITY is another message.
    if (Select(folder.Name) != validity)
        ThrowGone(folderId, messageId);
    return uid;
}

// Copies what is needed out of libetpan's message, which is freed after. It uses no state of the
// store, because it also runs in the handler while an answer is still arriving. An attribute the
// server did not send keeps the field's default, so a UID of 0 marks an answer without one, which
// Fetch drops.
CImapStore::ST_FETCHED CImapStore::ToFetched(const mailimap_msg_att* message)
{
    ST_FETCHED item;
    for (clistiter* a = clist_begin(message->att_list); a; a = clist_next(a))
    {
        const auto* attribute = static_cast<mailimap_msg_att_item*>(clist_content(a));
        if (attribute->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC)
        {
            const mailimap_msg_att_dynamic* dynamic = attribute->att_data.att_dyn;
            if (!dynamic || !dynamic->att_list)
                continue;
            for (clistiter* f = clist_begin(dynamic->att_list); f; f = clist_next(f))
            {
                const auto* flag = static_cast<mailimap_flag_fetch*>(clist_content(f));
                // The kind left out here is \Recent, which belongs to a session and cannot be
                // stored by a client.
                if (flag->fl_type != MAILIMAP_FLAG_FETCH_OTHER || !flag->fl_flag)
                    continue;
                item.Seen = item.Seen || flag->fl_flag->fl_type == MAILIMAP_FLAG_SEEN;
                item.Flagged = item.Flagged || flag->fl_flag->fl_type == MAILIMAP_FLAG_FLAGGED;
                item.Deleted = item.Deleted || flag->fl_flag->fl_type == MAILIMAP_FLAG_DELETED;
                item.Answered = item.Answered || flag->fl_flag->fl_type == MAILIMAP_FLAG_ANSWERED;
                if (flag->fl_flag->fl_type == MAILIMAP_FLAG_DRAFT)
                    item.Other.append(QStringLiteral("\\Draft"));
                else if (flag->fl_flag->fl_type == MAILIMAP_FLAG_KEYWORD && flag->fl_flag->fl_data.fl_keyword)
                    item.Other.append(QString::fromUtf8(flag->fl_flag->fl_data.fl_keyword));
                else if (flag->fl_flag->fl_type == MAILIMAP_FLAG_EXTENSION &&
                         flag->fl_flag->fl_data.fl_extension)
                    item.Other.append(QLatin1Char('\\') +
                                      QString::fromUtf8(flag->fl_flag->fl_data.fl_extension));
            }
            // Sorted and without doubles, so that the same flags give the same list in whatever
            // order the server sends them.
            item.Other.sort();
            item.Other.removeDuplicates();
            continue;
        }
        if (attribute->att_type == MAILIMAP_MSG_ATT_ITEM_EXTENSION)
        {
            const mailimap_extension_data* extension = attribute->att_data.att_extension_data;
            // The data has no type of its own, so the extension's descriptor is compared before
            // the pointer is read as a 64-bit number.
            if (extension && extension->ext_extension == &mailimap_extension_xgmmsgid && extension->ext_data)
                item.LabelId = *static_cast<const uint64_t*>(extension->ext_data);
            continue;
        }
        if (attribute->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC)
            continue;
        const mailimap_msg_att_static* value = attribute->att_data.att_static;
        switch (value->att_type)
        {
        case MAILIMAP_MSG_ATT_UID:
            item.Uid = value->att_data.att_uid;
            break;
        case MAILIMAP_MSG_ATT_INTERNALDATE:
            item.InternalDate = FromImapDate(value->att_data.att_internal_date);
            break;
        case MAILIMAP_MSG_ATT_RFC822_SIZE:
            item.Size = value->att_data.att_rfc822_size;
            break;
        case MAILIMAP_MSG_ATT_BODY_SECTION:
        {
            const mailimap_msg_att_body_section* section = value->att_data.att_body_section;
            if (!section)
                break;
            // NIL (null here) is what a server answers for a message another session expunged.
            const QByteArray bytes = section->sec_body_part
                                         ? QByteArray(section->sec_body_part, qsizetype(section->sec_length))
                                         : QByteArray();
            // A section with a specification answers the request for the header, and one without
            // is the whole message. Content the server did not send stays null, which callers tell
            // from a message that is merely empty with isNull.
            if (section->sec_section && section->sec_section->sec_spec)
                item.Header = bytes;
            else
                item.Body = bytes;
            break;
        }
        default:
            break;
        }
    }
    return item;
}

// Sends one UID FETCH and returns its records, or hands them to each and returns an empty list.
// The UID is requested along with whatever the bits in what ask for, because records are matched
// by UID and not by their order. The set stays the caller's. A message missing from the answer is
// no error here; callers look for what they miss.
QList<CImapStore::ST_FETCHED> CImapStore::Fetch(mailimap_set* set, int what,
                                                const std::function<void(ST_FETCHED&)>& each)
{
    // The type takes over the attributes added to it, so freeing it after the command frees them
    // as well.
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    if (what & FETCH_INFO)
    {
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
    }
    // PEEK: reading a message never marks it read.
    if (what & FETCH_HEADER)
        mailimap_fetch_type_new_fetch_att_list_add(
            type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new_header()));
    if (what & FETCH_BODY)
        mailimap_fetch_type_new_fetch_att_list_add(
            type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)));
    if (what & FETCH_LABEL_ID)
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_xgmmsgid());

    // libetpan hands each message of the answer to a handler as soon as it is parsed, and then frees
    // it, instead of gathering the whole answer, when a progress function is set too.
    struct ST_EACH
    {
        const std::function<void(ST_FETCHED&)>* Each = nullptr;
        std::exception_ptr Error; // of the first message each could not take
    } handler{&each, nullptr};
    mailimap* session = m_connection.Session();
    if (each)
    {
        mailimap_set_progress_callback(
            session, [](size_t, size_t, void*) {}, nullptr, nullptr);
        mailimap_set_msg_att_handler(
            session,
            [](mailimap_msg_att* message, void* context)
            {
                // Nothing may be thrown through libetpan: the first error waits for the command's end.
                auto* handler = static_cast<ST_EACH*>(context);
                // The rest of the answer is still read after an error, so that the session stays
                // in step with the server, but nothing more is handed out.
                if (handler->Error)
                    return;
                try
                {
                    // The record lives for this call only. It is handed over by reference, so each
                    // may move its content out.
                    ST_FETCHED item = ToFetched(message);
                    // Unsolicited answers about other messages carry no UID.
                    if (item.Uid != 0)
                        (*handler->Each)(item);
                }
                catch (...)
                {
                    handler->Error = std::current_exception();
                }
            },
            &handler);
    }
    clist* result = nullptr;
    const int status = mailimap_uid_fetch(session, set, type, &result);
    mailimap_fetch_type_free(type);
    // Taken off before anything below can throw. The handler's context is a local object, which a
    // later command on this session must not reach.
    if (each)
    {
        mailimap_set_msg_att_handler(session, nullptr, nullptr);
        mailimap_set_progress_callback(session, nullptr, nullptr, nullptr);
    }
    // A failed FETCH hands nothing over: libetpan either never set the list or, on a refusal that
    // came with no message, has freed it already and left the dangling pointer behind. (A refusal
    // that came with messages is reported as success, with what came.)
    if (status != MAILIMAP_NO_ERROR)
        result = nullptr;
    // The state of the command comes before an error of the handler, so that Attempt learns of a
    // lost connection even when each has thrown as well.
    m_connection.Check(status, QStringLiteral("reading messages"));
    if (handler.Error)
    {
        if (result)
            mailimap_fetch_list_free(result);
        std::rethrow_exception(handler.Error);
    }

    // Without each the records are gathered in libetpan's list and copied from there. With each
    // set, whatever is still in the list goes to it in the same way.
    QList<ST_FETCHED> fetched;
    for (clistiter* it = clist_begin(result); it; it = clist_next(it))
    {
        ST_FETCHED item = ToFetched(static_cast<mailimap_msg_att*>(clist_content(it)));
        if (item.Uid == 0)
            continue;
        if (each)
            each(item);
        else
            fetched.append(std::move(item));
    }
    if (result)
        mailimap_fetch_list_free(result);
    return fetched;
}

// Throws the error for a message that is gone when the answer has no record with this UID. A
// record may still come without the content asked for, so callers that need the body test it.
CImapStore::ST_FETCHED CImapStore::FetchOne(const QString& folderId, const QString& messageId, quint32 uid,
                                            int what)
{
    const SetPtr set = SingleUid(uid);
    QList<ST_FETCHED> fetched = Fetch(set.get(), what);
    // Matched by UID: a server may answer with other messages too.
    for (ST_FETCHED& item : fetched)
    {
        if (item.Uid == uid)
            return std::move(item);
    }
    ThrowGone(folderId, messageId);
}

QList<ST_BACKEND_MESSAGE> CImapStore::ListMessages(const QString& folderId)
{
    // Attempt does not end the reading ahead for a call that changes nothing, so it is done here:
    // the listing replaces the records and the order of the earlier one.
    EndReadAhead();
    const ST_FOLDER folder = RequireMailbox(folderId);
    return Attempt(true,
                   [&]()
                   {
                       // A fresh SELECT: a listing shows the folder as it is now.
                       const quint32 validity = Select(folder.Name, true);
                       // These lists are made inside the step, so that a second try after a lost
                       // connection starts empty and does not add to half of the first answer.
                       QList<ST_BACKEND_MESSAGE> messages;
                       QList<quint32> order;
                       mailimap* imap = m_connection.Session();
                       // An empty folder needs no fetch. Its empty order replaces that of an
                       // earlier listing, so that later batches do not ask for messages that are
                       // gone.
                       if (imap->imap_selection_info && imap->imap_selection_info->sel_has_exists &&
                           imap->imap_selection_info->sel_exists == 0)
                       {
                           m_listed.insert(folderId, order);
                           return messages;
                       }
                       // An upper end of 0 is libetpan's way to write "*", so this is "1:*", the
                       // whole folder.
                       const SetPtr all(mailimap_set_new_interval(1, 0));
                       // Gmail's extension gives a message an id that is the same in each folder
                       // showing it. It is fetched along, so that StoredMessageKey need not ask
                       // for it message by message.
                       const bool labels = m_connection.Has("X-GM-EXT-1");
                       QHash<quint64, quint64> labelIds;
                       QHash<quint32, ST_FETCHED> infos;
                       if (imap->imap_selection_info && imap->imap_selection_info->sel_has_exists)
                       {
                           // As the server says, within reason: the answer itself is what counts.
                           const qsizetype exists =
                               qMin<qsizetype>(imap->imap_selection_info->sel_exists, 1000000);
                           infos.reserve(exists);
                           messages.reserve(exists);
                           order.reserve(exists);
                       }
                       const QString idPrefix = QString::number(validity) + QLatin1Char(':');
                       // Each record is taken as it arrives: the answer for a large folder is never
                       // held whole beside the records made of it.
                       Fetch(all.get(), FETCH_INFO | (labels ? FETCH_LABEL_ID : 0),
                             [&](ST_FETCHED& item)
                             {
                                 // The UIDVALIDITY goes into the upper 32 bits and the UID into
                                 // the lower: 7 and 42 make 7 * 4294967296 + 42 = 30064771114.
                                 // StoredMessageKey builds the same number from a message id.
                                 if (labels && item.LabelId != 0)
                                     labelIds.insert((quint64(validity) << 32) | item.Uid, item.LabelId);
                                 // A message marked for deletion is on its way out; it is no item.
                                 if (!item.Deleted)
                                 {
                                     messages.append(MessageOf(item, MessageIdOf(idPrefix, item.Uid)));
                                     order.append(item.Uid);
                                 }
                                 // Messages marked for deletion are left out of the listing but
                                 // kept in the records, so that MessageInfo can tell them as gone
                                 // without asking the server. The UID is copied first, as the
                                 // record is moved.
                                 const quint32 uid = item.Uid;
                                 infos.insert(uid, std::move(item));
                             });
                       if (labels)
                           m_labelIds.insert(folderId, labelIds);
                       // The records are replaced only after the whole answer has come, together
                       // with the folder, UIDVALIDITY and time that say what they are good for. A
                       // failed listing leaves the earlier ones untouched.
                       m_infos = std::move(infos);
                       m_infosFolder = folderId;
                       m_infosValidity = validity;
                       m_infosReadAt = m_clock.elapsed();
                       m_listed.insert(folderId, order);
                       return messages;
                   });
}

// Names a stored message independently of the folder it is seen in. The text is empty when the
// server has no such id or the message id holds no UID. The last listing of the folder answers
// without a round trip, and a message it does not know is asked for alone.
QString CImapStore::StoredMessageKey(const QString& folderId, const QString& messageId)
{
    const quint32 uid = Uid(messageId);
    if (uid == 0)
        return QString();
    const quint64 key = (quint64(messageId.section(QLatin1Char(':'), 0, 0).toUInt()) << 32) | uid;
    const auto listed = m_labelIds.constFind(folderId);
    quint64 labelId = 0;
    if (listed != m_labelIds.cend() && listed->contains(key))
        labelId = listed->value(key);
    else
        labelId = Attempt(true,
                          [&]() -> quint64
                          {
                              if (!m_connection.Has("X-GM-EXT-1"))
                                  return 0;
                              return FetchOne(folderId, messageId, SelectMessage(folderId, messageId),
                                              FETCH_LABEL_ID)
                                  .LabelId;
                          });
    return labelId == 0 ? QString() : QString::number(labelId);
}

// Drops a message from the three caches when its flags change or it leaves the folder. Without
// this MessageInfo could go on giving the old flags until the records are too old.
void CImapStore::Forget(const QString& folderId, quint32 uid)
{
    if (m_infosFolder == folderId)
        m_infos.remove(uid);
    if (m_headersFolder == folderId)
        m_headers.remove(uid);
    for (auto it = m_bodies.begin(); it != m_bodies.end();)
    {
        // The key is the folder id, a line feed and the message id. The line feed is part of the
        // comparison, so "Work" does not match the bodies of "Work/Old". The key stays behind in
        // m_bodyOrder, where KeepBody passes over keys that have no body.
        const QString& key = it.key();
        if (key.startsWith(folderId + QLatin1Char('\n')) && Uid(key.section(QLatin1Char('\n'), 1)) == uid)
        {
            m_bodyBytes -= it.value().size();
            it = m_bodies.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

ST_BACKEND_MESSAGE CImapStore::MessageInfo(const QString& folderId, const QString& messageId)
{
    const auto infoOf = [&](const ST_FETCHED& item) { return MessageOf(item, messageId); };
    // While the folder's messages are read ahead, a record still good is answered without waiting for
    // the connection (the folder was selected for the reads, under the same UIDVALIDITY).
    if (m_aheadSource && m_aheadFolder == folderId && m_infosFolder == folderId &&
        m_clock.elapsed() - m_infosReadAt <= kInfoMaxAgeMs &&
        messageId.section(QLatin1Char(':'), 0, 0) == QString::number(m_infosValidity))
    {
        const auto found = m_infos.constFind(Uid(messageId));
        // The whole id is compared and not only the UID, so that an id written in another way goes
        // on to SelectMessage and is refused there.
        if (found != m_infos.constEnd() && messageId == MessageIdOf(m_infosValidity, found->Uid))
        {
            if (found->Deleted)
                ThrowGone(folderId, messageId);
            return infoOf(*found);
        }
    }
    return Attempt(true,
                   [&]()
                   {
                       const quint32 uid = SelectMessage(folderId, messageId);
                       // The records serve only for the same folder and UIDVALIDITY, for at most
                       // 30 seconds, and when they hold this UID. Otherwise a batch is read, so
                       // that a caller walking through a listing pays for one command in up to 251
                       // messages.
                       if (m_infosFolder != folderId || m_infosValidity != m_selectedValidity ||
                           m_clock.elapsed() - m_infosReadAt > kInfoMaxAgeMs || !m_infos.contains(uid))
                       {
                           // This message and the next ones of the listing, in one command.
                           const SetPtr set(mailimap_set_new_empty());
                           mailimap_set_add_single(set.get(), uid);
                           const QList<quint32> order = m_listed.value(folderId);
                           const qsizetype at = order.indexOf(uid);
                           // With the message at position 10 the positions 11 to 260 come along,
                           // as far as the list goes. A message that is not in the last listing
                           // has position -1 and is fetched alone.
                           for (qsizetype i = at + 1; at >= 0 && i < order.size() && i <= at + kHeaderBatch;
                                ++i)
                               mailimap_set_add_single(set.get(), order[i]);
                           // Emptied and labelled anew before the command. If that fails, the next
                           // call finds no record and asks the server, and cannot be answered with
                           // one from another folder.
                           m_infos.clear();
                           m_infosFolder = folderId;
                           m_infosValidity = m_selectedValidity;
                           m_infosReadAt = m_clock.elapsed();
                           for (ST_FETCHED& item : Fetch(set.get(), FETCH_INFO))
                               m_infos.insert(item.Uid, item);
                       }
                       const auto found = m_infos.constFind(uid);
                       if (found == m_infos.constEnd())
                           ThrowGone(folderId, messageId);
                       if (found->Deleted)
                           ThrowGone(folderId, messageId);
                       return infoOf(*found);
                   });
}

// Looks in turn at the bodies kept, at the source reading ahead and at the server. In a folder
// being read ahead a kept body is given without waiting for the connection. Elsewhere the folder
// is selected first, so that a changed UIDVALIDITY is noticed before a kept body is given.
QByteArray CImapStore::ReadMessage(const QString& folderId, const QString& messageId)
{
    const QString key = folderId + QLatin1Char('\n') + messageId;
    if (m_aheadSource && m_aheadFolder == folderId)
    {
        const auto kept = m_bodies.constFind(key);
        if (kept != m_bodies.constEnd())
            return *kept;
        const auto ahead = m_aheadAt.constFind(messageId);
        if (ahead != m_aheadAt.constEnd())
        {
            try
            {
                // Waits when the message is still on its way. The source gives a body out once and
                // drops it, so it is kept here for a second read.
                QByteArray body = m_aheadSource->Read(*ahead);
                KeepBody(key, body);
                return body;
            }
            catch (const CStoreError&)
            {
                // Gone, when the server answered without it. After a failure of the connection it is
                // read below, over a new one when one can be made.
                if (m_aheadSource->Failure().isEmpty())
                    throw;
            }
        }
    }
    return Attempt(true,
                   [&]()
                   {
                       const quint32 uid = SelectMessage(folderId, messageId);
                       const auto kept = m_bodies.constFind(key);
                       if (kept != m_bodies.constEnd())
                           return *kept;
                       QByteArray body = FetchOne(folderId, messageId, uid, FETCH_BODY).Body;
                       if (body.isNull())
                           ThrowUnread(folderId, messageId);
                       KeepBody(key, body);
                       return body;
                   });
}

// The body kept longest goes first, whether or not it was read again since. m_bodyBytes is the
// total size of m_bodies and has to follow each insert and erase.
void CImapStore::KeepBody(const QString& key, const QByteArray& body)
{
    if (body.size() > kBodyKeptLimit || m_bodies.contains(key))
        return;
    m_bodies.insert(key, body);
    m_bodyOrder.append(key);
    m_bodyBytes += body.size();
    // While messages are read ahead, those read are read again soon or never: fewer are kept.
    const qint64 limit = m_aheadSource ? kBodyAheadKeptBytes : kBodyCacheBytes;
    // With a limit of 2 MiB and three bodies of 0.9 MiB, 2.7 is too much, the first goes and 1.8
    // remains. A key whose body Forget has removed is taken off the order without changing the
    // total.
    while (m_bodyBytes > limit && !m_bodyOrder.isEmpty())
    {
        const auto oldest = m_bodies.find(m_bodyOrder.takeFirst());
        if (oldest != m_bodies.end())
        {
            m_bodyBytes -= oldest.value().size();
            m_bodies.erase(oldest);
        }
    }
}

// Starts fetching the bodies of messageIds in the order given, in place of any reading ahead still
// running. This only makes later reads faster: on a CStoreError from making the source it returns
// quietly, and ReadMessage fetches for itself.
void CImapStore::ReadAhead(const QString& folderId, const QStringList& messageIds)
{
    EndReadAhead();
    if (messageIds.isEmpty())
        return;
    std::shared_ptr<const CImapSource> source;
    try
    {
        // The cast tests nothing, so MessageSource has to return a CImapSource here.
        source = std::static_pointer_cast<const CImapSource>(MessageSource(folderId, messageIds));
    }
    catch (const CStoreError&)
    {
        // Nothing is read ahead; each read reports for itself.
        return;
    }
    m_aheadAt.reserve(messageIds.size());
    // The position in messageIds serves as the index for the source's Read. An id given twice
    // keeps its last position.
    for (qsizetype i = 0; i < messageIds.size(); ++i)
        m_aheadAt.insert(messageIds[i], i);
    std::vector<qsizetype> order(size_t(messageIds.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    source->BeginReadsInOrder(std::move(order));
    // The source is set last, as MessageInfo and ReadMessage look at it first: until then they
    // take the ordinary way.
    m_aheadFolder = folderId;
    m_aheadSource = std::move(source);
}

// Must not be called while this thread holds the link's lock, since EndReads waits for a thread
// that may need it. Without a reading ahead it does nothing.
void CImapStore::EndReadAhead()
{
    if (!m_aheadSource)
        return;
    m_aheadSource->EndReads();
    m_aheadSource.reset();
    m_aheadFolder.clear();
    m_aheadAt.clear();
}

QByteArray CImapStore::ReadHeaderBlock(const QString& folderId, const QString& messageId)
{
    return Attempt(true,
                   [&]()
                   {
                       const quint32 uid = SelectMessage(folderId, messageId);
                       // Header blocks have no age limit, unlike the records of MessageInfo: flags
                       // change, but the content of a message stays the same under its UID as long
                       // as the UIDVALIDITY does.
                       if (m_headersFolder != folderId || m_headersValidity != m_selectedValidity ||
                           !m_headers.contains(uid))
                       {
                           // This message and the next ones of the listing, in one command.
                           const SetPtr set(mailimap_set_new_empty());
                           mailimap_set_add_single(set.get(), uid);
                           const QList<quint32> order = m_listed.value(folderId);
                           const qsizetype at = order.indexOf(uid);
                           for (qsizetype i = at + 1; at >= 0 && i < order.size() && i <= at + kHeaderBatch;
                                ++i)
                               mailimap_set_add_single(set.get(), order[i]);
                           m_headers.clear();
                           m_headersFolder = folderId;
                           m_headersValidity = m_selectedValidity;
                           for (ST_FETCHED& item : Fetch(set.get(), FETCH_HEADER))
                           {
                               // Cut at the end of the block first and at the limit after. A block
                               // that is too long loses its tail but is still kept, so the message
                               // does not seem to be gone.
                               const qsizetype end = CHeaderBlock::FindEnd(item.Header);
                               if (end >= 0)
                                   item.Header.truncate(end);
                               if (item.Header.size() > kHeaderLimit)
                                   item.Header.truncate(kHeaderLimit);
                               m_headers.insert(item.Uid, item.Header);
                           }
                       }
                       const auto found = m_headers.constFind(uid);
                       if (found == m_headers.constEnd())
                           ThrowGone(folderId, messageId);
                       return *found;
                   });
}

// Adds or removes the flags passed as true; one passed as false is left alone and not cleared. The
// message's folder must be selected. The silent form asks the server for no answer about the new
// flags, so callers fetch the record again to see what became of them. Freeing the change frees
// the flag list too.
void CImapStore::AddFlag(quint32 uid, bool add, bool seen, bool flagged, bool deleted, bool answered)
{
    const SetPtr set = SingleUid(uid);
    mailimap_flag_list* flags = FlagList(seen, flagged, deleted, answered);
    mailimap_store_att_flags* change = add ? mailimap_store_att_flags_new_add_flags_silent(flags)
                                           : mailimap_store_att_flags_new_remove_flags_silent(flags);
    const int status = mailimap_uid_store(m_connection.Session(), set.get(), change);
    mailimap_store_att_flags_free(change);
    m_connection.Check(status, QStringLiteral("changing flags"));
}

void CImapStore::SetFlags(const QString& folderId, const QString& messageId, bool seen, bool flagged)
{
    Attempt(false,
            [&]()
            {
                const quint32 uid = SelectMessage(folderId, messageId);
                const ST_FETCHED before = FetchOne(folderId, messageId, uid, FETCH_INFO);
                if (before.Deleted)
                    ThrowGone(folderId, messageId);
                // Only the two flags change; the others the user or the server set stay.
                const bool addSeen = seen && !before.Seen;
                const bool addFlagged = flagged && !before.Flagged;
                const bool dropSeen = !seen && before.Seen;
                const bool dropFlagged = !flagged && before.Flagged;
                // Adding and removing are separate commands, each sent only when it has something
                // to do. A message that is unread and flagged, to become read and not flagged,
                // gets \Seen added and then \Flagged removed.
                if (addSeen || addFlagged)
                    AddFlag(uid, true, addSeen, addFlagged, false);
                if (dropSeen || dropFlagged)
                    AddFlag(uid, false, dropSeen, dropFlagged, false);
                Forget(folderId, uid);
                // Read back from the server, since a successful STORE does not prove that a flag
                // was kept.
                const ST_FETCHED after = FetchOne(folderId, messageId, uid, FETCH_INFO);
                if (after.Seen != seen || after.Flagged != flagged)
                    throw CStoreError(Describe(folderId, messageId) +
                                      QStringLiteral(": the server did not keep the new flags"));
            });
}

bool CImapStore::LockForChanges(QString* reason)
{
    try
    {
        // The server is asked before the lock is taken, so an account with labels is refused
        // without locking anything. When the server cannot be reached the answer is no as well,
        // with the error as the reason.
        if (Attempt(true, [&]() { return m_connection.Has("X-GM-EXT-1"); }))
        {
            if (reason)
                *reason =
                    QStringLiteral("the IMAP account \"%1\" shows one message in several folders (labels); "
                                   "removing a copy there would remove a label or the message itself, so "
                                   "its mail is only searched, never changed")
                        .arg(m_displayName);
            return false;
        }
    }
    catch (const CStoreError& error)
    {
        if (reason)
            *reason = error.Message();
        return false;
    }
    return m_lock.Acquire(m_storeId, m_displayName, reason);
}

void CImapStore::SetAnswered(const QString& folderId, const QString& messageId, bool answered)
{
    Attempt(false,
            [&]()
            {
                const quint32 uid = SelectMessage(folderId, messageId);
                const ST_FETCHED before = FetchOne(folderId, messageId, uid, FETCH_INFO);
                if (before.Deleted)
                    ThrowGone(folderId, messageId);
                // The value also chooses the direction: true adds \Answered and false removes it.
                // Nothing is sent when the flag is already right.
                if (before.Answered != answered)
                    AddFlag(uid, answered, false, false, false, true);
                Forget(folderId, uid);
                const ST_FETCHED after = FetchOne(folderId, messageId, uid, FETCH_INFO);
                if (after.Answered != answered)
                    throw CStoreError(Describe(folderId, messageId) +
                                      QStringLiteral(": the server did not keep the answered flag"));
            });
}

void CImapStore::SetKeywords(const QString& folderId, const QString& messageId, const QStringList& keywords)
{
    Attempt(false,
            [&]()
            {
                const quint32 uid = SelectMessage(folderId, messageId);
                const ST_FETCHED before = FetchOne(folderId, messageId, uid, FETCH_INFO);
                if (before.Deleted)
                    ThrowGone(folderId, messageId);
                // The list given is the full set wanted. When the message has a and b and the list
                // holds b and c, then c is added and a removed. Flags with a backslash are not
                // among these and stay as they are.
                const QStringList had = KeywordsOf(before.Other);
                QStringList added;
                QStringList dropped;
                for (const QString& keyword : keywords)
                {
                    // Tested for the whole list before the first STORE goes out, so that a bad
                    // name changes nothing. A name with a backslash would be a system flag.
                    if (keyword.isEmpty() || keyword.startsWith(QLatin1Char('\\')))
                        throw CStoreError(QStringLiteral("\"%1\" is not a keyword").arg(keyword));
                    if (!had.contains(keyword))
                        added.append(keyword);
                }
                for (const QString& keyword : had)
                {
                    if (!keywords.contains(keyword))
                        dropped.append(keyword);
                }
                // What is missing is added before the rest is removed, and an empty list sends no
                // command.
                for (const QStringList* change : {&added, &dropped})
                {
                    if (change->isEmpty())
                        continue;
                    const SetPtr set = SingleUid(uid);
                    mailimap_flag_list* flags = FlagList(false, false, false, false, *change);
                    mailimap_store_att_flags* store =
                        change == &added ? mailimap_store_att_flags_new_add_flags_silent(flags)
                                         : mailimap_store_att_flags_new_remove_flags_silent(flags);
                    const int status = mailimap_uid_store(m_connection.Session(), set.get(), store);
                    mailimap_store_att_flags_free(store);
                    m_connection.Check(status, QStringLiteral("changing keywords"));
                }
                Forget(folderId, uid);
                // Brought into the form in which KeywordsOf returns them, sorted and without
                // doubles; otherwise the same keywords in another order would look like a failure.
                QStringList wanted = keywords;
                wanted.sort();
                wanted.removeDuplicates();
                if (KeywordsOf(FetchOne(folderId, messageId, uid, FETCH_INFO).Other) != wanted)
                    throw CStoreError(Describe(folderId, messageId) +
                                      QStringLiteral(": the server did not keep the keywords"));
            });
}

// Removes one message for good: marks it \Deleted, reads the mark back, expunges this UID alone
// and then looks whether it is gone. Needs the message's folder selected and runs inside the
// caller's Attempt. On a server without UIDPLUS it stops after the mark, and the error says that
// the message stays.
void CImapStore::Expunge(const QString& folderId, const QString& messageId, quint32 uid)
{
    // Forgotten before the first command, so that a failure halfway leaves no outdated record
    // behind.
    Forget(folderId, uid);
    AddFlag(uid, true, false, false, true);
    const ST_FETCHED marked = FetchOne(folderId, messageId, uid, FETCH_INFO);
    if (!marked.Deleted)
        throw CStoreError(Describe(folderId, messageId) +
                          QStringLiteral(": the server did not mark it \\Deleted"));
    if (!m_connection.Has("UIDPLUS"))
        throw CStoreError(
            Describe(folderId, messageId) +
            QStringLiteral(" is marked \\Deleted but stays on the server: it offers no UIDPLUS, and a "
                           "plain EXPUNGE would also remove every other message marked for deletion"));
    const SetPtr set = SingleUid(uid);
    Step("expunging", folderId, messageId);
    m_connection.Check(mailimap_uid_expunge(m_connection.Session(), set.get()),
                       QStringLiteral("deleting %1").arg(Describe(folderId, messageId)));
    const SetPtr check = SingleUid(uid);
    for (const ST_FETCHED& item : Fetch(check.get(), FETCH_INFO))
    {
        if (item.Uid == uid)
            throw CStoreError(Describe(folderId, messageId) +
                              QStringLiteral(": the server did not remove it"));
    }
}

void CImapStore::DeleteMessage(const QString& folderId, const QString& messageId)
{
    Attempt(false,
            [&]()
            {
                // Selecting proves only that the folder still has the same UIDVALIDITY. The fetch
                // after it throws when the message itself is gone, before anything is marked.
                const quint32 uid = SelectMessage(folderId, messageId);
                // A message already marked \Deleted by another client is still removed, as asked.
                FetchOne(folderId, messageId, uid, FETCH_INFO);
                Expunge(folderId, messageId, uid);
            });
}

QString CImapStore::FindNewMessage(const QString& folderId, quint32 uidNext, const QByteArray& header,
                                   qint64 size, const QString& what)
{
    // Without UIDPLUS the server does not say the new UID: it is the one message above the UIDNEXT
    // seen before that has the same size and Message-ID.
    const ST_FOLDER& folder = RequireMailbox(folderId);
    // Selected anew, so that the session sees the message just added.
    const quint32 validity = Select(folder.Name, true);
    // When the header has no Message-ID, the empty text matches other messages without one, and
    // the size alone has to tell them apart.
    const QByteArray messageIdField =
        CHeaderFields::Unfolded(CHeaderFields::FirstField(header, "Message-ID")).trimmed();
    // When no UIDNEXT was told, the search covers the whole folder from UID 1.
    const SetPtr set(mailimap_set_new_interval(uidNext == 0 ? 1 : uidNext, 0));
    QList<quint32> matches;
    for (ST_FETCHED& item : Fetch(set.get(), FETCH_INFO | FETCH_HEADER))
    {
        const qsizetype end = CHeaderBlock::FindEnd(item.Header);
        if (end >= 0)
            item.Header.truncate(end);
        const QByteArray itemMessageId =
            CHeaderFields::Unfolded(CHeaderFields::FirstField(item.Header, "Message-ID")).trimmed();
        // "n:*" also answers the last message when none is above n.
        if (item.Uid >= uidNext && item.Size == size && itemMessageId == messageIdField)
            matches.append(item.Uid);
    }
    // None and several are both no answer: choosing among several could name somebody else's
    // message as the new one. MadeAnyway turns this error into one for a change that may be made.
    if (matches.size() != 1)
        throw CStoreError(
            QStringLiteral("%1 into folder \"%2\" of store \"%3\" was done, but the server does not say "
                           "which message is the new one")
                .arg(what, folderId, m_displayName));
    return MessageIdOf(validity, matches.front());
}

// Narrows the open folder to messages with a UID beyond above, this exact size and, where it can
// be asked for, this Message-ID. It is only a first sieve: callers fetch what it finds and compare
// further. The key owns its parts, so freeing it frees them.
QList<quint32> CImapStore::SearchSameSize(const QByteArray& header, qint64 size, quint32 above)
{
    mailimap_search_key* key = mailimap_search_key_new_multiple_empty();
    if (above != 0)
        mailimap_search_key_multiple_add(
            key, mailimap_search_key_new_uid(mailimap_set_new_interval(above + 1, 0)));
    // IMAP's LARGER and SMALLER both leave out the number given, so a size of 5000 is asked for as
    // larger than 4999 and smaller than 5001.
    mailimap_search_key_multiple_add(key, mailimap_search_key_new_larger(uint32_t(size - 1)));
    mailimap_search_key_multiple_add(key, mailimap_search_key_new_smaller(uint32_t(size + 1)));
    const QByteArray messageId =
        CHeaderFields::Unfolded(CHeaderFields::FirstField(HeaderBlockOf(header), "Message-ID")).trimmed();
    // A Message-ID with blanks, quotes, backslashes or characters outside ASCII is not sent to the
    // server. The search then finds more messages than needed, and the callers' own comparison
    // still decides.
    const bool ascii = std::all_of(messageId.cbegin(), messageId.cend(),
                                   [](char c) { return c > ' ' && c < 127 && c != '"' && c != '\\'; });
    if (!messageId.isEmpty() && ascii)
        mailimap_search_key_multiple_add(
            key, mailimap_search_key_new_header(strdup("Message-ID"), strdup(messageId.constData())));
    clist* result = nullptr;
    const int status = mailimap_uid_search(m_connection.Session(), nullptr, key, &result);
    mailimap_search_key_free(key);
    if (status != MAILIMAP_NO_ERROR && result)
    {
        mailimap_search_result_free(result);
        result = nullptr;
    }
    m_connection.Check(status, QStringLiteral("searching messages"));
    QList<quint32> found;
    for (clistiter* it = clist_begin(result); it; it = clist_next(it))
    {
        // "n:*" also answers the last message when none is above n.
        const quint32 uid = *static_cast<uint32_t*>(clist_content(it));
        if (uid > above)
            found.append(uid);
    }
    if (result)
        mailimap_search_result_free(result);
    return found;
}

// Gives the id of the message just made, or an empty text when none has its bytes. Preferred in
// this order: the message the server named, if bytes and time agree; the newest with both; the
// named one with the bytes alone; the newest with the bytes alone. What an empty result means is
// left to the caller.
QString CImapStore::ConfirmStored(const QString& folderId, quint32 validity, quint32 uid,
                                  const QByteArray& header, qint64 size, const QDateTime& internalDate)
{
    // A server may name another message than the one it made. Dovecot, once it has taken over the
    // folder's lock from a session killed while that stored a message there, can give the new
    // message's UID to the one the killed session left and answer with it. Taken at its word, the
    // journal would tell that message as this change's, and the change that left it as not made.
    const QByteArray block = HeaderBlockOf(header);
    // Size and header block together stand for the bytes, so the body need not be fetched. A
    // message marked for deletion is not taken for the new one.
    const auto sameBytes = [&](const ST_FETCHED& item)
    { return !item.Deleted && item.Size == size && HeaderBlockOf(item.Header) == block; };
    // Copies of one mail often have the same bytes; what tells them apart is when each was stored.
    const auto sameTime = [&](const ST_FETCHED& item)
    {
        // Compared in whole seconds, as IMAP dates have nothing finer and a time given with
        // milliseconds would not match. Without a valid time any message passes.
        return !internalDate.isValid() ||
               item.InternalDate.toSecsSinceEpoch() == internalDate.toSecsSinceEpoch();
    };
    const ST_FOLDER& folder = RequireMailbox(folderId);
    // If the folder has another UIDVALIDITY than the server named, the UID named means nothing
    // here and only the search counts. Its result gets the UIDVALIDITY in force now.
    const quint32 now = Select(folder.Name);
    bool namedHasTheBytes = false;
    if (now == validity && uid != 0)
    {
        const SetPtr named = SingleUid(uid);
        for (const ST_FETCHED& item : Fetch(named.get(), FETCH_INFO | FETCH_HEADER))
        {
            if (item.Uid != uid || !sameBytes(item))
                continue;
            if (sameTime(item))
                return MessageIdOf(validity, uid);
            namedHasTheBytes = true;
        }
    }
    // Say the server named UID 40, which has other bytes, while 38 and 41 have the right bytes and
    // time. The search finds both, newest becomes 41, and that is the answer. newestOfAnyTime
    // serves when no time agrees.
    quint32 newest = 0;
    quint32 newestOfAnyTime = 0;
    const QList<quint32> found = SearchSameSize(header, size, 0);
    if (!found.isEmpty())
    {
        // The message just made is the newest of those with its bytes.
        for (const ST_FETCHED& item : Fetch(SetOf(found).get(), FETCH_INFO | FETCH_HEADER))
        {
            if (!sameBytes(item))
                continue;
            newestOfAnyTime = qMax(newestOfAnyTime, item.Uid);
            if (sameTime(item))
                newest = qMax(newest, item.Uid);
        }
    }
    // A server that does not keep the internal date names a message with the bytes, of another time.
    if (newest == 0 && namedHasTheBytes)
        newest = uid;
    if (newest == 0)
        newest = newestOfAnyTime;
    return newest == 0 ? QString() : MessageIdOf(now, newest);
}

quint32 CImapStore::FindRewritten(quint32 uid, const QDateTime& internalDate, const QByteArray& wire)
{
    // Appended after it, with its internal date and exactly these bytes; the server narrows the search
    // to the size and the Message-ID first.
    const QList<quint32> found = SearchSameSize(wire, wire.size(), uid);
    if (found.isEmpty())
        return 0;
    for (const ST_FETCHED& item : Fetch(SetOf(found).get(), FETCH_INFO | FETCH_BODY))
    {
        // The copy must be equal in each byte, because SetHeaders removes the original on the
        // strength of it. The flags are not compared.
        if (item.Uid > uid && !item.Deleted && item.Body == wire &&
            item.InternalDate.toSecsSinceEpoch() == internalDate.toSecsSinceEpoch())
            return item.Uid;
    }
    return 0;
}

// Stores a message and returns its id. Runs inside the caller's Attempt, which must be one for a
// change, so that the message is not sent a second time after a lost connection.
QString CImapStore::Append(const QString& folderId, const QByteArray& data, bool seen, bool flagged,
                           const QDateTime& internalDate, bool answered, const QStringList& other)
{
    const ST_FOLDER folder = RequireMailbox(folderId);
    const QByteArray wire = ToCrLf(data);
    // Selected anew to learn the current UIDNEXT before the message is stored. When the server
    // names no UID, that number separates the new message from the older ones.
    Select(folder.Name, true);
    const quint32 uidNext = m_selectedUidNext;
    mailimap_flag_list* flags = FlagList(seen, flagged, false, answered, other);
    mailimap_date_time* date = ToImapDate(internalDate);
    uint32_t validity = 0;
    uint32_t uid = 0;
    int status = MAILIMAP_NO_ERROR;
    // With UIDPLUS the server tells the UIDVALIDITY and UID of the new message. Otherwise both
    // stay 0, and FindNewMessage has to look for it.
    if (m_connection.Has("UIDPLUS"))
        status = mailimap_uidplus_append(m_connection.Session(), folder.Name.constData(), flags, date,
                                         wire.constData(), size_t(wire.size()), &validity, &uid);
    else
        status = mailimap_append(m_connection.Session(), folder.Name.constData(), flags, date,
                                 wire.constData(), size_t(wire.size()));
    // Freed before the status is checked, because a failure leaves this method with an exception.
    mailimap_flag_list_free(flags);
    if (date)
        mailimap_date_time_free(date);
    m_connection.Check(status, QStringLiteral("storing a message in folder \"%1\"").arg(folderId));
    Step("stored", folderId, uid != 0 && validity != 0 ? MessageIdOf(validity, uid) : QString());
    const QByteArray header = HeaderBlockOf(wire);
    return MadeAnyway(
        [&]()
        {
            if (uid == 0 || validity == 0)
                return FindNewMessage(folderId, uidNext, header, wire.size(),
                                      QStringLiteral("Storing a message"));
            // A server that keeps other bytes than it was given cannot be checked: its word is taken.
            const QString confirmed =
                ConfirmStored(folderId, validity, uid, header, wire.size(), internalDate);
            return confirmed.isEmpty() ? MessageIdOf(validity, uid) : confirmed;
        });
}

QString CImapStore::RestoreMessage(const QString& folderId, const QByteArray& data,
                                   const ST_BACKEND_MESSAGE& state)
{
    // The stored time comes back as the message's internal date, the other flags and keywords with it.
    QStringList other = state.OtherFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts) + state.Keywords;
    // OtherFlags of a listed message already contains its keywords, so without this each would be
    // sent twice.
    other.removeDuplicates();
    return Attempt(
        false, [&]()
        { return Append(folderId, data, state.Seen, state.Flagged, state.FileTime, state.Answered, other); });
}

QString CImapStore::AddMessage(const QString& folderId, const QByteArray& data, bool seen, bool flagged)
{
    // No time is given, so the server stamps the message itself, and ConfirmStored compares no
    // time.
    return Attempt(false, [&]() { return Append(folderId, data, seen, flagged, QDateTime()); });
}

// A message on an IMAP server cannot be changed in place. The changed one is stored as a new
// message with the flags and the date of the old, and then the old one is expunged. The result is
// therefore a new id, except when the fields already held these values.
QString CImapStore::SetHeaders(const QString& folderId, const QString& messageId,
                               const QList<ST_BACKEND_HEADER>& headers)
{
    return Attempt(false,
                   [&]()
                   {
                       const quint32 uid = SelectMessage(folderId, messageId);
                       const ST_FETCHED item = FetchOne(folderId, messageId, uid, FETCH_INFO | FETCH_BODY);
                       // Without its body there is nothing to copy.
                       if (item.Deleted)
                           ThrowGone(folderId, messageId);
                       if (item.Body.isNull())
                           ThrowUnread(folderId, messageId);
                       const QByteArray changed = CHeaderBlock::SetFields(item.Body, headers);
                       // Fields that already hold these values: the message stays as it is, and keeps
                       // its place before any copy a rewrite cut short left after it.
                       if (ToCrLf(changed) == item.Body)
                           return messageId;
                       // A rewrite cut short between storing the changed copy and removing the old one
                       // left both: that copy is taken, so that doing it again leaves no second one.
                       const quint32 leftover = FindRewritten(uid, item.InternalDate, ToCrLf(changed));
                       // The changed copy is on the server, confirmed, before the old one goes.
                       const QString newId = leftover != 0
                                                 ? MessageIdOf(m_selectedValidity, leftover)
                                                 : Append(folderId, changed, item.Seen, item.Flagged,
                                                          item.InternalDate, item.Answered, item.Other);
                       try
                       {
                           // Selected again, as confirming the copy may have opened the folder
                           // anew. Should its UIDVALIDITY have changed, this throws and no other
                           // message is removed under the old UID.
                           const quint32 oldUid = SelectMessage(folderId, messageId);
                           Expunge(folderId, messageId, oldUid);
                       }
                       catch (const CImapConnectionLost&)
                       {
                           throw;
                       }
                       catch (const CImapStopped&)
                       {
                           throw;
                       }
                       catch (const CStoreError& error)
                       {
                           // The changed copy is stored: the message is there twice now, not unchanged.
                           throw CStoreError(error.Message(), true);
                       }
                       return newId;
                   });
}

// Shared by copying and moving. made and validity are what UIDPLUS tells about the new message.
// Without them it is searched for from uidNext on, by the size and Message-ID of the original,
// whose record must have been read with its header beforehand.
QString CImapStore::ConfirmCopy(const QString& folderId, quint32 validity, const mailimap_set* made,
                                quint32 uidNext, const ST_FETCHED& original, const QString& what)
{
    clistiter* first = made && validity != 0 ? clist_begin(made->set_list) : nullptr;
    return MadeAnyway(
        [&]()
        {
            if (!first)
                return FindNewMessage(folderId, uidNext, original.Header, original.Size, what);
            // The command named a single message, so the first UID of the set is the one for it.
            const quint32 uid = static_cast<mailimap_set_item*>(clist_content(first))->set_first;
            const QString confirmed =
                ConfirmStored(folderId, validity, uid, original.Header, original.Size, original.InternalDate);
            // A copy made by the server has the original's bytes; without one that has them, which
            // message the change made is not known.
            if (confirmed.isEmpty())
                throw CStoreError(
                    QStringLiteral("%1 into folder \"%2\" of store \"%3\" was done, but the message the "
                                   "server names as the new one is another, and none there has its bytes")
                        .arg(what, folderId, m_displayName),
                    true);
            return confirmed;
        });
}

QString CImapStore::CopyMessage(const QString& folderId, const QString& messageId,
                                const QString& targetFolderId)
{
    // A copy, as selecting the source message may list the folders again and replace m_folders.
    const ST_FOLDER target = RequireMailbox(targetFolderId);
    return Attempt(
        false,
        [&]()
        {
            quint32 uid = SelectMessage(folderId, messageId);
            const ST_FETCHED item = FetchOne(folderId, messageId, uid, FETCH_INFO | FETCH_HEADER);
            if (item.Deleted)
                ThrowGone(folderId, messageId);
            quint32 uidNext = 0;
            // Without UIDPLUS the target's UIDNEXT must be known before the copy is made. Reading
            // it opens the target, so the source folder is selected again after, since the copy
            // takes its message from the open folder.
            if (!m_connection.Has("UIDPLUS"))
            {
                Select(target.Name, true);
                uidNext = m_selectedUidNext;
                uid = SelectMessage(folderId, messageId);
            }
            const SetPtr set = SingleUid(uid);
            uint32_t validity = 0;
            mailimap_set* source = nullptr;
            mailimap_set* copied = nullptr;
            int status = MAILIMAP_NO_ERROR;
            if (m_connection.Has("UIDPLUS"))
                status = mailimap_uidplus_uid_copy(m_connection.Session(), set.get(), target.Name.constData(),
                                                   &validity, &source, &copied);
            else
                status = mailimap_uid_copy(m_connection.Session(), set.get(), target.Name.constData());
            // Both sets get an owner before the status is checked, so that they are freed also
            // when that throws.
            const SetPtr sourceOwner(source);
            const SetPtr copiedOwner(copied);
            m_connection.Check(status, QStringLiteral("copying %1").arg(Describe(folderId, messageId)));
            return ConfirmCopy(targetFolderId, validity, copied, uidNext, item,
                               QStringLiteral("Copying %1").arg(Describe(folderId, messageId)));
        });
}

QString CImapStore::MoveMessage(const QString& folderId, const QString& messageId,
                                const QString& targetFolderId)
{
    const ST_FOLDER target = RequireMailbox(targetFolderId);
    // Without MOVE the copy and the deletion are two calls, each with an Attempt of its own.
    if (!Attempt(true, [&]() { return m_connection.Has("MOVE"); }))
    {
        // Copied and confirmed first; only then is the original deleted.
        const QString copyId = CopyMessage(folderId, messageId, targetFolderId);
        try
        {
            DeleteMessage(folderId, messageId);
        }
        catch (const CImapStopped& stopped)
        {
            // The deletion may have been stopped before it changed anything, but the copy exists
            // by now, so the move as a whole counts as one that may be made.
            throw CImapStopped(stopped.Message(), true);
        }
        catch (const CStoreError& error)
        {
            // The copy is made: the message is in both folders now, not where it was alone.
            throw CStoreError(error.Message(), true);
        }
        return copyId;
    }
    return Attempt(
        false,
        [&]()
        {
            quint32 uid = SelectMessage(folderId, messageId);
            // Size, date and header are read now, because ConfirmCopy needs them and the original
            // cannot be read here once it has moved.
            const ST_FETCHED item = FetchOne(folderId, messageId, uid, FETCH_INFO | FETCH_HEADER);
            if (item.Deleted)
                ThrowGone(folderId, messageId);
            quint32 uidNext = 0;
            if (!m_connection.Has("UIDPLUS"))
            {
                Select(target.Name, true);
                uidNext = m_selectedUidNext;
                uid = SelectMessage(folderId, messageId);
            }
            const SetPtr set = SingleUid(uid);
            uint32_t validity = 0;
            mailimap_set* source = nullptr;
            mailimap_set* moved = nullptr;
            int status = MAILIMAP_NO_ERROR;
            Step("moving", folderId, messageId);
            if (m_connection.Has("UIDPLUS"))
                status = mailimap_uidplus_uid_move(m_connection.Session(), set.get(), target.Name.constData(),
                                                   &validity, &source, &moved);
            else
                status = mailimap_uid_move(m_connection.Session(), set.get(), target.Name.constData());
            const SetPtr sourceOwner(source);
            const SetPtr movedOwner(moved);
            // Dropped before the status is checked: the message may have left the folder even when
            // the answer to the command was lost.
            Forget(folderId, uid);
            m_connection.Check(status, QStringLiteral("moving %1").arg(Describe(folderId, messageId)));
            return ConfirmCopy(targetFolderId, validity, moved, uidNext, item,
                               QStringLiteral("Moving %1").arg(Describe(folderId, messageId)));
        });
}

// ---- message sources ----

QHash<quint32, CImapStore::ST_FETCHED>
CImapStore::ListedRecords(const QString& folderId, const QList<quint32>& uids, quint32* validity)
{
    const ST_FOLDER folder = RequireMailbox(folderId);
    return Attempt(true,
                   [&]()
                   {
                       *validity = Select(folder.Name);
                       // The records held serve only when they cover each UID asked for under the
                       // present UIDVALIDITY. Their age is not looked at, so the flags in them may
                       // be outdated.
                       const bool known = m_infosFolder == folderId && m_infosValidity == *validity &&
                                          std::all_of(uids.begin(), uids.end(),
                                                      [this](quint32 uid) { return m_infos.contains(uid); });
                       if (known)
                           return m_infos;
                       // One missing record makes it read the whole folder in a single command.
                       // The result may hold more messages than asked for, and lacks those that
                       // are gone.
                       const SetPtr all(mailimap_set_new_interval(1, 0));
                       QHash<quint32, ST_FETCHED> records;
                       for (ST_FETCHED& item : Fetch(all.get(), FETCH_INFO))
                           records.insert(item.Uid, std::move(item));
                       return records;
                   });
}

// Hands bodies to take as they arrive, in the server's order and not that of uids. take runs while
// the connection is held, and what it throws comes out when the command has ended. A message that
// is gone is passed over without an error, so the caller has to note which UIDs never came.
void CImapStore::StreamBodies(const QString& folderId, quint32 validity, const QList<quint32>& uids,
                              const std::function<void(quint32 uid, QByteArray& body)>& take)
{
    const ST_FOLDER folder = RequireMailbox(folderId);
    // Kept outside the step on purpose: after a lost connection the second try asks only for the
    // bodies not yet handed out, and take gets each message at most once.
    QSet<quint32> handed;
    Attempt(true,
            [&]()
            {
                // Selected again after a new connection: under another UIDVALIDITY none of them is
                // there any more.
                if (Select(folder.Name) != validity)
                    return;
                QList<quint32> sorted;
                sorted.reserve(uids.size());
                for (const quint32 uid : uids)
                {
                    if (!handed.contains(uid))
                        sorted.append(uid);
                }
                if (sorted.isEmpty())
                    return;
                // Sorted for two uses: neighbours can be joined into ranges, and the handler finds
                // a UID by binary search.
                std::sort(sorted.begin(), sorted.end());
                const SetPtr set(mailimap_set_new_empty());
                for (qsizetype i = 0; i < sorted.size();)
                {
                    // A run of neighbouring UIDs becomes one range, which keeps the command short:
                    // 5, 6, 7 and 9 are sent as 5 to 7 and 9 alone.
                    qsizetype j = i;
                    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1)
                        ++j;
                    mailimap_set_add_interval(set.get(), sorted[i], sorted[j]);
                    i = j + 1;
                }
                Fetch(set.get(), FETCH_BODY,
                      [&](ST_FETCHED& item)
                      {
                          // An unsolicited answer about another message is no body asked for; a
                          // message without one is gone.
                          if (item.Body.isNull() ||
                              !std::binary_search(sorted.begin(), sorted.end(), item.Uid) ||
                              handed.contains(item.Uid))
                              return;
                          // Noted here, so that a second answer for the same message or a second
                          // try passes it over. take may move the body out.
                          handed.insert(item.Uid);
                          take(item.Uid, item.Body);
                      });
            });
}
