#pragma once

#include "mailstore/component/CComponentObject.h"
#include "mailstore/component/CRdoItems.h"

#include <memory>
#include <vector>

class CMessageSource;

// The messages of an items collection, in the collection's order, for readers on other threads:
// the store's thread-safe message source and the collection's subject order. It answers no
// late-bound member; its caller reaches it as this type.
class CRdoItemSource : public CComponentObject
{
public:
    CRdoItemSource(std::shared_ptr<const CMessageSource> source, std::vector<CRdoItems::ST_ENTRY> entries);

    // The thread-safe reader of the collection's messages; index i is item i + 1.
    const CMessageSource& Source() const { return *m_source; }
    const std::shared_ptr<const CMessageSource>& SharedSource() const { return m_source; }

    // The positions of the items in the order DISPID_ITEMS_SORT by subject would give them, from
    // the lower-cased subject of each item.
    std::vector<size_t> SubjectOrder(const std::vector<QString>& lowerSubjects) const;

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("item source"); }

private:
    std::shared_ptr<const CMessageSource> m_source;
    std::vector<CRdoItems::ST_ENTRY> m_entries;
};
