#pragma once

#include "base/CCompactText.h"
#include "base/CPositionTable.h"
#include "mailstore/component/CComponentObject.h"
#include "mailstore/component/CStoreContext.h"

#include <QSet>

#include <functional>
#include <memory>
#include <vector>

class CMessageSource;

// The items of one folder as listed when the collection was made. Members: DISPID_ITEMS_COUNT,
// _SORT, _ITEM, _FIND. It holds an id and a file time per item, never a parsed message, so that a
// folder of a hundred thousand items costs a few megabytes.
class CRdoItems : public CComponentObject
{
public:
    CRdoItems(std::shared_ptr<CStoreContext> store, const QString& folderId,
              const QList<ST_BACKEND_MESSAGE>& messages);

    // One listed item: its id and file time. The id is kept compact: a folder's ids are most of what
    // its collection holds.
    struct ST_ENTRY
    {
        CCompactText Id;
        qint64 FileTimeMs = 0;
    };

    // The subject order of entries by their lower-cased subject keys: keys ascending (descending
    // turns only the keys round), ties by file time, then id. Positions into entries.
    static std::vector<size_t> SubjectOrder(const std::vector<QString>& keys,
                                            const std::vector<ST_ENTRY>& entries, bool descending);

    // The same order, with compareKeys(a, b) comparing the keys of entries a and b as QString::compare.
    static std::vector<size_t> SubjectOrder(const std::function<int(size_t a, size_t b)>& compareKeys,
                                            const std::vector<ST_ENTRY>& entries, bool descending);

    // Tells the store that these items (ids) are the ones read whole next, in that order; a C++ call
    // of the engine, as a hint changes no answer.
    void ReadAhead(const QStringList& ids);
    // Tells the store that these items (ids) get this flag text next, in that order, so that it may
    // write the rewrites ahead; an empty list ends it. A hint too: every save is still made.
    void RewriteAhead(const QStringList& ids, const QString& flagText);
    // A reader of these items (ids) for other threads, where the store keeps each message in a file
    // of its own; null elsewhere (a server's reads would take turns with the reading ahead).
    std::shared_ptr<const CMessageSource> FileSource(const QStringList& ids);

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("items"); }

private:
    void Sort(DispId dispid, const QList<Variant>& args);
    Variant Find(DispId dispid, const QList<Variant>& args);

    std::shared_ptr<CStoreContext> m_store;
    QString m_folderId;
    // Shared with the item sources handed out; an order makes a new table.
    std::shared_ptr<const std::vector<ST_ENTRY>> m_entries;
    // m_idsOf's positions by their ids, made on the first query of a table.
    CPositionTable m_byId;
    std::shared_ptr<const std::vector<ST_ENTRY>> m_idsOf;
};
