/*
 * Reaches a folder's items by position or by query, and builds the query text that Find takes for
 * an entry id.
 */
#include "mailstore/dispatch/CRdoItemsRef.h"

#include "mailstore/dispatch/DispIds.h"

int CRdoItemsRef::GetCount() const
{
    return GetProperty(DISPID_ITEMS_COUNT).ToI4();
}

void CRdoItemsRef::Sort(const QString& propertyName, bool descending) const
{
    InvokeMethod(DISPID_ITEMS_SORT, {propertyName, descending ? 1 : 0});
}

CRdoMailRef CRdoItemsRef::Item(int index) const
{
    return CRdoMailRef(InvokeMethod(DISPID_ITEMS_ITEM, {index}).ToDispatch());
}

CRdoMailRef CRdoItemsRef::Find(const QString& query) const
{
    return CRdoMailRef(InvokeMethod(DISPID_ITEMS_FIND, {query}).ToDispatch());
}

QString CRdoItemsRef::EntryIdQuery(const QString& entryId)
{
    QString quoted = entryId;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    // Only the closing apostrophe is added, as the opening one has to come with the prefix. An id
    // a'b thus ends the query as a''b'.
    return QString::fromLatin1(ENTRYID_QUERY_PREFIX) + quoted + QLatin1Char('\'');
}
