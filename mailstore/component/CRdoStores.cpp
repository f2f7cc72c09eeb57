/*
 * Serves the session's list of stores by count and by position, wrapping the chosen context in a
 * new CRdoStore on each request. The count does not touch the backends, so it still answers after
 * the stores are closed.
 */
#include "mailstore/component/CRdoStores.h"

#include "mailstore/component/CRdoStore.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"

Variant CRdoStores::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    switch (dispid)
    {
    case DISPID_STORES_COUNT:
        RequireRead(dispid, kind);
        return int(m_stores.size());
    case DISPID_STORES_ITEM:
    {
        RequireRead(dispid, kind);
        const int index = Arg(dispid, args, 0).ToI4();
        // Positions start at 1: with three stores, 1 to 3 pass and become slots 0 to 2, while 0
        // and 4 are refused.
        if (index < 1 || index > int(m_stores.size()))
            throw DispatchError(
                QStringLiteral("Store index %1 is out of range (1 to %2)").arg(index).arg(m_stores.size()));
        const std::shared_ptr<CStoreContext>& store = m_stores[size_t(index - 1)];
        store->Backend(); // a closed store is gone
        return std::make_shared<CRdoStore>(store);
    }
    default:
        ThrowUnknownMember(dispid);
    }
}
