#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CRdoMailRef.h"

// The items of a folder.
class CRdoItemsRef : public CDispatchDriver
{
public:
    using CDispatchDriver::CDispatchDriver;

    // Number of items.
    int GetCount() const;

    // Orders the collection by a property name (PropTagName(PROPTAG_SUBJECT), "Subject"...).
    void Sort(const QString& propertyName, bool descending) const;

    // Item index, counted from 1, in the current order.
    CRdoMailRef Item(int index) const;

    // The item a query selects, or an empty handle (EntryIdQuery builds the query).
    CRdoMailRef Find(const QString& query) const;

    // The query that selects the item with that entry id: the id quoted, apostrophes doubled.
    static QString EntryIdQuery(const QString& entryId);
};
