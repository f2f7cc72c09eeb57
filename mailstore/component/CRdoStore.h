/*
 * Declares the callable object for one store, a thin layer that keeps no state beyond its link to
 * the shared context.
 */
#pragma once

#include "mailstore/component/CComponentObject.h"
#include "mailstore/component/CStoreContext.h"

#include <memory>

// One store. Members: DISPID_STORE_NAME, _ID, _ROOT_FOLDER, _DEFAULT_FOLDER, _GET_FOLDER, _SAVE.
class CRdoStore : public CComponentObject
{
public:
    explicit CRdoStore(std::shared_ptr<CStoreContext> store) : m_store(std::move(store)) {}

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("store"); }

private:
    // Shared with the folders made from it: once the context is closed, the next call on this
    // object throws.
    std::shared_ptr<CStoreContext> m_store;
};
