/*
 * Serves the messages listed in a folder as a late-bound collection: counting, access by position,
 * subject order, lookup by entry id, and readers for other threads. The constructor builds a table
 * of ids and file times that is never changed in place; a sort builds another one and swaps the
 * pointer, so item sources handed out earlier keep the order they were made with. Everything else
 * about a message is asked of the store's backend when needed, by which time a listed message may
 * have gone. Lookups use an index that belongs to one table and is rebuilt once the table has been
 * swapped.
 */
#include "mailstore/component/CRdoItems.h"

#include "base/TextCase.h"
#include "mailstore/backend/CMessageSource.h"
#include "mailstore/component/CEntryIdQuery.h"
#include "mailstore/component/CRdoItemSource.h"
#include "mailstore/component/CRdoMail.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"
#include "mailstore/mime/CMimeMessage.h"

#include <algorithm>
#include <numeric>

namespace
{
enum class ESortKey
{
    Subject,
    NormalizedSubject,
};

// Compares in any letter case. On no match it returns false and leaves *key unset, so the result
// must be tested before the key is read.
bool SortKeyOf(const QString& propertyName, ESortKey* key)
{
    const auto is = [&propertyName](const QString& name)
    { return propertyName.compare(name, Qt::CaseInsensitive) == 0; };
    if (is(PropTagName(PROPTAG_SUBJECT)) || is(QStringLiteral("Subject")) || is(QStringLiteral("[Subject]")))
    {
        *key = ESortKey::Subject;
        return true;
    }
    if (is(PropTagName(PROPTAG_NORMALIZED_SUBJECT)) || is(QStringLiteral("NormalizedSubject")) ||
        is(QStringLiteral("[NormalizedSubject]")))
    {
        *key = ESortKey::NormalizedSubject;
        return true;
    }
    return false;
}
} // namespace

CRdoItems::CRdoItems(std::shared_ptr<CStoreContext> store, const QString& folderId,
                     const QList<ST_BACKEND_MESSAGE>& messages)
    : m_store(std::move(store)), m_folderId(folderId)
{
    auto entries = std::make_shared<std::vector<ST_ENTRY>>();
    entries->reserve(size_t(messages.size()));
    // A message without a valid file time gets 0, so among equal subjects it sorts ahead of those
    // stored after the start of 1970.
    for (const ST_BACKEND_MESSAGE& message : messages)
        entries->push_back({CCompactText(message.Id),
                            message.FileTime.isValid() ? message.FileTime.toMSecsSinceEpoch() : 0});
    m_entries = std::move(entries);
}

Variant CRdoItems::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    RequireRead(dispid, kind);
    m_store->Backend(); // a closed store is gone
    switch (dispid)
    {
    case DISPID_ITEMS_COUNT:
        return int(m_entries->size());
    case DISPID_ITEMS_SORT:
        Sort(dispid, args);
        return Variant();
    case DISPID_ITEMS_ITEM:
    {
        const int index = Arg(dispid, args, 0).ToI4();
        // Positions count from 1: with 3 items, index 3 reads entry 2. Without the test for values
        // below 1, index 0 would pass and index - 1 would wrap round to a huge position.
        if (index < 1 || size_t(index) > m_entries->size())
            throw DispatchError(
                QStringLiteral("Item index %1 is out of range (1 to %2)").arg(index).arg(m_entries->size()));
        return std::make_shared<CRdoMail>(m_store, m_folderId, (*m_entries)[size_t(index - 1)].Id.ToString());
    }
    case DISPID_ITEMS_FIND:
        return Find(dispid, args);
    case DISPID_ITEMS_SOURCE:
    {
        // The ids are listed in the present order and the item source gets the same table, so
        // position i means the same message in both, even after a later sort here.
        QStringList ids;
        ids.reserve(qsizetype(m_entries->size()));
        for (const ST_ENTRY& entry : *m_entries)
            ids.append(entry.Id.ToString());
        std::shared_ptr<const CMessageSource> source = m_store->Backend().MessageSource(m_folderId, ids);
        if (!source)
            return Variant::Null();
        return std::make_shared<CRdoItemSource>(std::move(source), m_entries);
    }
    default:
        ThrowUnknownMember(dispid);
    }
}

void CRdoItems::ReadAhead(const QStringList& ids)
{
    // A closed store drops the hint quietly, where a member call would raise an error.
    if (m_store->IsOpen())
        m_store->Backend().ReadAhead(m_folderId, ids);
}

void CRdoItems::RewriteAhead(const QStringList& ids, const QString& flagText)
{
    if (!m_store->IsOpen())
        return;
    QList<ST_BACKEND_HEADER> headers;
    // With no ids the header list stays empty as well, yet the call below is still made, because
    // the empty list is what ends the rewriting. The field comes from the same builder that a save
    // uses, so both carry the same bytes.
    if (!ids.isEmpty())
        headers.append(CRdoMail::FlagTextField(flagText));
    try
    {
        m_store->Backend().RewriteAhead(m_folderId, ids, headers);
    }
    catch (const CStoreError&)
    {
        // Only a hint: each save meets and reports what is wrong with the folder.
    }
}

std::shared_ptr<const CMessageSource> CRdoItems::FileSource(const QStringList& ids)
{
    // This test has to come before ids.first(), which needs at least one id.
    if (ids.isEmpty() || !m_store->IsOpen())
        return nullptr;
    CStoreBackend& backend = m_store->Backend();
    try
    {
        // The first id answers for the whole list: an empty path for it means that the store does
        // not keep its messages in files.
        if (backend.MessageFile(m_folderId, ids.first()).isEmpty())
            return nullptr;
        return backend.MessageSource(m_folderId, ids);
    }
    catch (const CStoreError&)
    {
        return nullptr;
    }
}

void CRdoItems::Sort(DispId dispid, const QList<Variant>& args)
{
    const QString propertyName = Arg(dispid, args, 0).ToText();
    const bool descending = OptionalArg(args, 1).ToBool();
    ESortKey sortKey;
    // Checked before any header block is read, so an unknown name fails at once and leaves the
    // order as it was.
    if (!SortKeyOf(propertyName, &sortKey))
        throw DispatchError(QStringLiteral("The items cannot be ordered by \"%1\"").arg(propertyName));

    // Only header blocks are read: a folder is ordered without parsing any message whole.
    CStoreBackend& backend = m_store->Backend();
    const std::vector<ST_ENTRY>& entries = *m_entries;
    // keys[i] belongs to entries[i]; the sort moves positions only, so the two stay aligned.
    std::vector<QString> keys(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        QString subject;
        try
        {
            subject =
                CMimeMessage::ReadSubject(backend.ReadHeaderBlock(m_folderId, entries[i].Id.ToString()));
        }
        catch (const CStoreError&)
        {
            // A file that vanished or cannot be read sorts as an empty subject; reading the item
            // itself will report it.
        }
        if (sortKey == ESortKey::NormalizedSubject)
            subject = CMimeMessage::NormalizeSubject(subject);
        // Lower-casing once per item here spares doing it at each comparison of the sort.
        keys[i] = AsciiLower(subject);
    }

    const std::vector<size_t> order = SubjectOrder(keys, entries, descending);
    auto sorted = std::make_shared<std::vector<ST_ENTRY>>();
    sorted->reserve(entries.size());
    for (size_t i : order)
        sorted->push_back(entries[i]);
    m_entries = std::move(sorted);
}

// keys must hold one key for each entry, in the same order.
std::vector<size_t> CRdoItems::SubjectOrder(const std::vector<QString>& keys,
                                            const std::vector<ST_ENTRY>& entries, bool descending)
{
    return SubjectOrder([&keys](size_t a, size_t b) { return keys[a].compare(keys[b]); }, entries,
                        descending);
}

std::vector<size_t> CRdoItems::SubjectOrder(const std::function<int(size_t a, size_t b)>& compareKeys,
                                            const std::vector<ST_ENTRY>& entries, bool descending)
{
    // The result lists positions: for the keys "b", "a", "c" it is 1, 0, 2, so entry 1 comes
    // first.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Equal subjects keep the oldest stored copy first (file time, then name), so that the copy
    // a duplicate search keeps is the one delivered first; descending turns only the subjects round.
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b)
              {
                  const int c = compareKeys(a, b);
                  // Take "a" stored at 20, "a" at 10 and "b" at 5. Ascending gives a/10, a/20,
                  // b/5; descending gives b/5, a/10, a/20, with the equal subjects still oldest
                  // first.
                  if (c != 0)
                      return descending ? c > 0 : c < 0;
                  if (entries[a].FileTimeMs != entries[b].FileTimeMs)
                      return entries[a].FileTimeMs < entries[b].FileTimeMs;
                  // std::sort does not keep equal elements in their given order; the id settles
                  // the last ties, so distinct ids come out the same way whatever order they were
                  // listed in.
                  return entries[a].Id.Compare(entries[b].Id) < 0;
              });
    return order;
}

Variant CRdoItems::Find(DispId dispid, const QList<Variant>& args)
{
    const QString entryId = CEntryIdQuery::Parse(Arg(dispid, args, 0).ToText());
    // Equal ids have equal bytes: a table of positions by the ids' bytes finds them without a set
    // of the ids.
    const auto idOf = [this](quint32 position) { return (*m_idsOf)[position].Id.Bytes(); };
    // Comparing pointers is enough, as m_idsOf keeps its table alive and no later table can take
    // the same address. A sort makes the two differ, which rebuilds the index on the next query.
    if (m_idsOf != m_entries)
    {
        // Must be set before Build, because idOf reads the ids through m_idsOf.
        m_idsOf = m_entries;
        m_byId.Build(quint32(m_idsOf->size()), idOf);
    }
    // Only an id of this collection, compared whole, selects an item.
    const CCompactText wanted(entryId);
    const bool found = m_byId.Find(wanted.Bytes(), idOf) != CPositionTable::kNone;
    if (!found)
        return Variant::Null();
    try
    {
        // Asking for the info now shows that the message still exists, and the new item starts
        // with it instead of asking again.
        ST_BACKEND_MESSAGE info = m_store->Backend().MessageInfo(m_folderId, entryId);
        return std::make_shared<CRdoMail>(m_store, m_folderId, entryId, std::move(info));
    }
    catch (const CStoreError&)
    {
        // Listed but gone since: there is no such item any more.
        return Variant::Null();
    }
}
