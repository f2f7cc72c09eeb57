#include "mailstore/component/CRdoItemSource.h"

#include "mailstore/backend/CMessageSource.h"

CRdoItemSource::CRdoItemSource(std::shared_ptr<const CMessageSource> source,
                               std::vector<CRdoItems::ST_ENTRY> entries)
    : m_source(std::move(source)), m_entries(std::move(entries))
{
}

std::vector<size_t> CRdoItemSource::SubjectOrder(const std::vector<QString>& lowerSubjects) const
{
    return CRdoItems::SubjectOrder(lowerSubjects, m_entries, false);
}

Variant CRdoItemSource::Call(DispId dispid, EInvokeKind, const QList<Variant>&)
{
    ThrowUnknownMember(dispid);
}
