/*
 * Declares the collection object through which callers reach the stores, each shared as a
 * CStoreContext with the objects made from it.
 */
#pragma once

#include "mailstore/component/CComponentObject.h"
#include "mailstore/component/CStoreContext.h"

#include <memory>
#include <vector>

// The stores of a session, in profile order. Members: DISPID_STORES_COUNT, DISPID_STORES_ITEM.
class CRdoStores : public CComponentObject
{
public:
    explicit CRdoStores(std::vector<std::shared_ptr<CStoreContext>> stores) : m_stores(std::move(stores)) {}

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("stores"); }

private:
    // Filled once by the constructor and not changed afterwards, so a position keeps naming the
    // same store.
    std::vector<std::shared_ptr<CStoreContext>> m_stores;
};
