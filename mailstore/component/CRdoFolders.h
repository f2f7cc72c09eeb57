#pragma once

#include "mailstore/component/CComponentObject.h"
#include "mailstore/component/CStoreContext.h"

#include <QStringList>

#include <memory>

// The sub-folders of one folder as they were when the collection was made, walked with first and
// next. Members: DISPID_FOLDERS_COUNT, _FIRST, _NEXT, _ADD.
class CRdoFolders : public CComponentObject
{
public:
    CRdoFolders(std::shared_ptr<CStoreContext> store, const QString& parentId, const QStringList& childIds)
        : m_store(std::move(store)), m_parentId(parentId), m_childIds(childIds)
    {
    }

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("folders"); }

private:
    Variant Add(DispId dispid, const QList<Variant>& args);

    std::shared_ptr<CStoreContext> m_store;
    QString m_parentId;
    QStringList m_childIds;
    qsizetype m_next = 0;
};
