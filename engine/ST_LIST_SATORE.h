#pragma once

#include "engine/ST_CANDIDATE.h"

#include <QList>
#include <QSet>
#include <QString>

// What one searched folder yields: where it is, and its candidate items in the folder's subject order.
// A position is an index into Candidates.
struct ST_LIST_SATORE
{
    QString StoreId;
    QString FolderEntryId;
    QString StoreName;
    QString FolderPath;

    QList<ST_CANDIDATE> Candidates;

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
