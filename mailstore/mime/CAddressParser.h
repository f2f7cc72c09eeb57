#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

// One mailbox of an address field: its decoded display name and its address (either may be empty).
struct ST_MAILBOX
{
    QString Name;
    QString Address;
};

// A lenient reader of address fields as real mail writes them: unquoted commas in names, names in
// comments, groups, unclosed quotes, comments and angles. Every operation accepts any bytes, never
// throws, and takes time and gives output linear in the length of its input.
class CAddressParser
{
public:
    // The mailboxes of a raw (possibly folded) address-list field in order, groups flattened, empty
    // entries dropped. A piece with neither "@" nor "<" is taken as the first half of an unquoted
    // "Last, First <addr>" and joined to the next piece (only ever two pieces).
    static QList<ST_MAILBOX> ReadAddressList(QByteArrayView value);

    // One mailbox: the address is the last "<...>" outside quotes and comments (an obsolete source
    // route dropped), the name the phrase before it, else after it; without angles the whole text
    // less comments is the address and the first comment the name.
    static ST_MAILBOX ReadMailbox(QByteArrayView piece);
};
