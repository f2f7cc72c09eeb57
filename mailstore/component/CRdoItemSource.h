#pragma once

#include "mailstore/component/CComponentObject.h"
#include "mailstore/component/CRdoItems.h"

#include <functional>
#include <memory>
#include <vector>

class CMessageSource;

// The messages of an items collection, in the collection's order, for readers on other threads:
// the store's thread-safe message source and the collection's subject order. It answers no
// late-bound member; its caller reaches it as this type.
class CRdoItemSource : public CComponentObject
{
public:
    CRdoItemSource(std::shared_ptr<const CMessageSource> source,
                   std::shared_ptr<const std::vector<CRdoItems::ST_ENTRY>> entries);

    // The thread-safe reader of the collection's messages; index i is item i + 1.
    const CMessageSource& Source() const { return *m_source; }
    const std::shared_ptr<const CMessageSource>& SharedSource() const { return m_source; }

    // The id of item i + 1 as the collection holds it: the same text as Source().At(i).Listed.Id,
    // without a copy of its own.
    const CCompactText& ItemId(qsizetype i) const { return (*m_entries)[size_t(i)].Id; }

    // The positions of the items in the order DISPID_ITEMS_SORT by subject would give them;
    // compareKeys(a, b) compares the lower-cased subjects of items a and b as QString::compare does.
    std::vector<size_t> SubjectOrder(const std::function<int(size_t a, size_t b)>& compareKeys) const;

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("item source"); }

private:
    std::shared_ptr<const CMessageSource> m_source;
    std::shared_ptr<const std::vector<CRdoItems::ST_ENTRY>> m_entries;
};
