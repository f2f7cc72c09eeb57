#pragma once

#include "engine/ST_CHECKSUM.h"

#include <QList>
#include <QSet>
#include <QString>

// What one searched folder yields: where it is, and its candidate items in the folder's subject order.
// ItemEntryIds, Subjects, SenderEmails, Checksums and ChecksumXors are parallel; a position is an
// index into them.
struct ST_LIST_SATORE
{
    QString StoreId;
    QString FolderEntryId;
    QString StoreName;
    QString FolderPath;

    QList<QString> ItemEntryIds;
    QList<QString> Subjects;     // lower-cased, apostrophes doubled
    QList<QString> SenderEmails; // lower-cased
    QList<ST_CHECKSUM> Checksums;
    QList<quint32> ChecksumXors;

    // Positions of the items judged duplicates inside the folder, in the order found.
    QList<int> DuplicatePositions;

    // True when the item at position is already a duplicate.
    bool IsDuplicate(int position) const { return m_duplicateSet.contains(position); }

    // Records the item at position as a duplicate.
    void AddDuplicate(int position)
    {
        DuplicatePositions.append(position);
        m_duplicateSet.insert(position);
    }

private:
    QSet<int> m_duplicateSet;
};
