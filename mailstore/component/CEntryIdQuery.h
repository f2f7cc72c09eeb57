#pragma once

#include <QString>

// Reads the query by which an item is looked up by entry id:
//   Select * from Folder where "EntryID" = '<id with each apostrophe doubled>'
// Keywords and the column name in any letter case, blanks (spaces, tabs) between the parts, the
// column also written [EntryID] or bare, and the "Select * from Folder where" part may be left out.
// Nothing else is accepted: the literal is the only place an id can be, and it ends at the first
// apostrophe that is not doubled, so no id can add a condition or name a second item.
class CEntryIdQuery
{
public:
    // The entry id the query selects; DispatchError when the text is not such a query.
    static QString Parse(const QString& query);
};
