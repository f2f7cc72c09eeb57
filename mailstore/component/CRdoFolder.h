#pragma once

#include "mailstore/component/CComponentObject.h"
#include "mailstore/component/CStoreContext.h"

#include <memory>

// One folder of a store. Members: DISPID_FOLDER_NAME, _FULL_PATH, _DEFAULT_ITEM_CLASS, _ENTRY_ID,
// _STORE_ID, _FOLDERS, _ITEMS, _SAVE. A folder removed from its store is gone: every call fails.
class CRdoFolder : public CComponentObject
{
public:
    CRdoFolder(std::shared_ptr<CStoreContext> store, const QString& folderId)
        : m_store(std::move(store)), m_folderId(folderId)
    {
    }

    // The store the folder belongs to.
    const std::shared_ptr<CStoreContext>& Store() const { return m_store; }

    // The folder's id in its store.
    const QString& FolderId() const { return m_folderId; }

    // The folder's backend; DispatchError when the store is closed or the folder has gone.
    CStoreBackend& RequireFolder() const;

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("folder"); }

private:
    QString FullPath(CStoreBackend& backend) const;

    std::shared_ptr<CStoreContext> m_store;
    QString m_folderId;
};
