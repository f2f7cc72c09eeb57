/*
 * Pairs a message source with the entry list it belongs to and orders that list through CRdoItems,
 * always ascending and with the collection's own rule for equal subjects.
 */
#include "mailstore/component/CRdoItemSource.h"

#include "mailstore/backend/CMessageSource.h"

// Position i must mean the same message in source and entries.
CRdoItemSource::CRdoItemSource(std::shared_ptr<const CMessageSource> source,
                               std::shared_ptr<const std::vector<CRdoItems::ST_ENTRY>> entries)
    : m_source(std::move(source)), m_entries(std::move(entries))
{
}

std::vector<size_t>
CRdoItemSource::SubjectOrder(const std::function<int(size_t a, size_t b)>& compareKeys) const
{
    return CRdoItems::SubjectOrder(compareKeys, *m_entries, false);
}

Variant CRdoItemSource::Call(DispId dispid, EInvokeKind, const QList<Variant>&)
{
    ThrowUnknownMember(dispid);
}
