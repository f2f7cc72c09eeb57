/*
 * Turns the flat rows of a results model into a tree of groups that a Qt view can show, filter and
 * sort. Group rows have nodes of their own, while data rows are plain source row numbers kept in
 * the innermost nodes, or in the root when nothing is grouped. The internal pointer of an index is
 * the node of its parent, so nodes may be freed only inside a model reset. Changed filters,
 * grouping or source data rebuild the whole tree; appended rows go through Sync and AddRows, which
 * insert them into the existing one. m_knownRows marks how far the source has been read.
 */
#include "ui/run/CReportGroupModel.h"

#include "run/CResultColumns.h"
#include "ui/controls/CResources.h"
#include "ui/run/CRunColours.h"

#include <QFont>
#include <QSet>

#include <algorithm>
#include <functional>

namespace
{
// More new groups than this in one batch rebuild the tree in one reset instead of one insertion each.
constexpr int kMaxIncrementalGroups = 256;
} // namespace

// The root exists from the start, so the model can be queried before it has a source; it then
// reports no rows.
CReportGroupModel::CReportGroupModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(std::make_unique<CNode>())
{
}

CReportGroupModel::~CReportGroupModel() = default;

void CReportGroupModel::SetSourceModel(CResultGridModel* source)
{
    // Without this, a source left behind would go on triggering rebuilds, and one set twice would
    // report each change twice.
    for (const QMetaObject::Connection& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_source = source;
    if (m_source)
    {
        // Sync looks only at the row count, so it takes new rows to be at the end of the source.
        m_connections.append(
            connect(m_source, &QAbstractItemModel::rowsInserted, this, &CReportGroupModel::Sync));
        m_connections.append(
            connect(m_source, &QAbstractItemModel::modelReset, this, &CReportGroupModel::OnSourceReset));
        m_connections.append(
            connect(m_source, &QAbstractItemModel::rowsRemoved, this, &CReportGroupModel::OnSourceReset));
        m_connections.append(
            connect(m_source, &QAbstractItemModel::dataChanged, this, &CReportGroupModel::OnSourceReset));
        // A source that is deleted leaves row numbers behind in the tree; the rebuild with a null
        // source empties it.
        m_connections.append(
            connect(m_source, &QObject::destroyed, this, [this] { SetSourceModel(nullptr); }));
    }
    Rebuild();
}

void CReportGroupModel::OnSourceReset()
{
    Rebuild();
}

// Reads only what lies past m_knownRows: with 100 rows known and 130 in the source, rows 100 to
// 129 are added. Fewer rows than known means that the stored row numbers no longer hold, so the
// tree is rebuilt. Calling it again without new rows does nothing.
void CReportGroupModel::Sync()
{
    const int count = m_source ? m_source->rowCount() : 0;
    if (count < m_knownRows)
    {
        Rebuild();
        return;
    }
    if (count > m_knownRows)
        AddRows(m_knownRows, count - 1);
}

void CReportGroupModel::SetGroupColumns(const QList<int>& columns)
{
    // Keeps the first mention of each column within range: {3, 3, -1} becomes {3}.
    QList<int> valid;
    for (const int column : columns)
    {
        if (column >= 0 && column < CResultGridModel::COLUMN_COUNT && !valid.contains(column))
            valid.append(column);
    }
    if (valid == m_groupColumns)
        return;
    // HasGroups compares a node's depth with the number of group columns, so the columns and the
    // tree must change within the same reset.
    beginResetModel();
    m_groupColumns = valid;
    BuildTree();
    endResetModel();
}

void CReportGroupModel::SetFilter(int column, const QString& text)
{
    // A column without a filter reads as empty text, so clearing it again does not cause a
    // rebuild.
    if (column < 0 || column >= CResultGridModel::COLUMN_COUNT || m_filters.value(column) == text)
        return;
    if (text.isEmpty())
        m_filters.remove(column);
    else
        m_filters.insert(column, text);
    Rebuild();
}

// A reset makes views drop their expanded and selected rows; the grid opens the groups again on
// modelReset.
void CReportGroupModel::Rebuild()
{
    beginResetModel();
    BuildTree();
    endResetModel();
}

// Call this only between beginResetModel and endResetModel, since it frees the nodes that existing
// indexes point to. Each accepted row walks from the root to its innermost group, opening missing
// groups on the way. With two group columns and the keys "A" and "x", row 5 raises LeafCount in
// the root, A and x, but is stored only in the Rows of x.
void CReportGroupModel::BuildTree()
{
    m_root = std::make_unique<CNode>();
    // Without a source this is 0 and the loop does not run, which is why Accept and KeyOf can use
    // m_source without a check. Rows that the filter rejects count as known too.
    m_knownRows = m_source ? m_source->rowCount() : 0;
    const int levels = Levels();
    for (int row = 0; row < m_knownRows; ++row)
    {
        if (!Accept(row))
            continue;
        CNode* node = m_root.get();
        ++node->LeafCount;
        for (int level = 0; level < levels; ++level)
        {
            const QString key = KeyOf(row, m_groupColumns.at(level));
            CNode* child = node->ByKey.value(key);
            if (!child)
            {
                auto created = std::make_unique<CNode>();
                child = created.get();
                child->Parent = node;
                child->Depth = node->Depth + 1;
                child->Key = key;
                // Rows are read in ascending order, so this is the lowest accepted row of the
                // group.
                child->FirstSourceRow = row;
                node->ByKey.insert(key, child);
                node->Groups.push_back(std::move(created));
            }
            node = child;
            ++node->LeafCount;
        }
        node->Rows.append(row);
    }
    SortGroups(m_root.get());
    // Without a sort column the rows already stand in source order.
    if (m_sortColumn >= 0)
        SortLeaves(m_root.get());
}

// Orders groups by their own column, ascending, whatever column and direction the data rows are
// sorted by. The first source row of a group stands in for its value.
void CReportGroupModel::SortGroups(CNode* node)
{
    if (!HasGroups(node))
        return;
    const int column = m_groupColumns.at(node->Depth);
    std::stable_sort(node->Groups.begin(), node->Groups.end(),
                     [&](const std::unique_ptr<CNode>& a, const std::unique_ptr<CNode>& b)
                     { return CompareRows(a->FirstSourceRow, b->FirstSourceRow, column) < 0; });
    for (int i = 0; i < int(node->Groups.size()); ++i)
    {
        // IndexOf builds indexes from Row, so it must match the position after each reordering.
        node->Groups[i]->Row = i;
        SortGroups(node->Groups[i].get());
    }
}

void CReportGroupModel::SortLeaves(CNode* node)
{
    if (HasGroups(node))
    {
        for (const auto& child : node->Groups)
            SortLeaves(child.get());
        return;
    }
    std::stable_sort(node->Rows.begin(), node->Rows.end(), [this](int a, int b) { return RowLess(a, b); });
}

// Different rows never compare as equal, so the result does not depend on the order before
// sorting. If rows 3 and 8 hold the same value, 3 comes first in both directions.
bool CReportGroupModel::RowLess(int a, int b) const
{
    const int c = CompareRows(a, b, m_sortColumn);
    if (c != 0)
        return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
    // Equal values keep the order in which the run found them.
    return a < b;
}

// Returns 0 for a missing source, a row out of range or an unknown column, so 0 does not prove
// that the values are equal.
int CReportGroupModel::CompareRows(int rowA, int rowB, int column) const
{
    if (!m_source || rowA < 0 || rowB < 0 || rowA >= m_source->rowCount() || rowB >= m_source->rowCount())
        return 0;
    if (!CResultColumns::IsColumn(column))
        return 0;
    return CResultColumns::At(column).Compare(m_source->Row(rowA), m_source->Row(rowB));
}

QString CReportGroupModel::KeyOf(int sourceRow, int column) const
{
    // Dates group by their calendar day: the results model gives that as the group key.
    return m_source->data(m_source->index(sourceRow, column), CRunGridModel::GroupKeyRole).toString();
}

// A row must match the filters of all columns that have one; without filters every row passes.
bool CReportGroupModel::Accept(int sourceRow) const
{
    for (auto it = m_filters.cbegin(); it != m_filters.cend(); ++it)
    {
        if (!m_source->CellText(sourceRow, it.key()).contains(it.value(), Qt::CaseInsensitive))
            return false;
    }
    return true;
}

// Adds an empty group at its sorted place; AddRows fills it later. The existing groups must
// already be in CompareRows order for the binary search. A group that compares equal to others
// goes after them: a new 20 among 10, 20 and 30 lands at position 2.
CReportGroupModel::CNode* CReportGroupModel::InsertGroup(CNode* parent, const QString& key, int sourceRow)
{
    const int column = m_groupColumns.at(parent->Depth);
    auto position = std::upper_bound(parent->Groups.begin(), parent->Groups.end(), sourceRow,
                                     [&](int row, const std::unique_ptr<CNode>& group)
                                     { return CompareRows(row, group->FirstSourceRow, column) < 0; });
    const int at = int(position - parent->Groups.begin());
    beginInsertRows(IndexOf(parent), at, at);
    auto created = std::make_unique<CNode>();
    CNode* node = created.get();
    node->Parent = parent;
    node->Depth = parent->Depth + 1;
    node->Key = key;
    node->FirstSourceRow = sourceRow;
    parent->Groups.insert(parent->Groups.begin() + at, std::move(created));
    // Groups behind the new one move down by one. Indexes of their children hold the node itself,
    // so only Row has to change.
    for (int i = at; i < int(parent->Groups.size()); ++i)
        parent->Groups[i]->Row = i;
    parent->ByKey.insert(key, node);
    endInsertRows();
    return node;
}

void CReportGroupModel::AddRows(int first, int last)
{
    // Set before any signal goes out, so that a Sync called from a connected slot does not place
    // the same rows twice.
    m_knownRows = last + 1;
    QList<int> accepted;
    accepted.reserve(last - first + 1);
    for (int row = first; row <= last; ++row)
    {
        if (Accept(row))
            accepted.append(row);
    }
    if (accepted.isEmpty())
        return;

    const int levels = Levels();
    if (levels > 0)
    {
        // A dry run that counts the groups this batch would open, before anything changes, so that
        // a rebuild can still replace the insertions.
        QSet<QString> missing;
        for (const int row : accepted)
        {
            const CNode* node = m_root.get();
            QString path;
            for (int level = 0; level < levels; ++level)
            {
                const QString key = KeyOf(row, m_groupColumns.at(level));
                // The separator keeps paths apart that would otherwise join to the same text, such
                // as "a", "bc" and "ab", "c".
                path += key + QChar(0x1F);
                // Once a level is missing, node stays null and every deeper level of the row
                // counts as missing too.
                node = node ? node->ByKey.value(key) : nullptr;
                if (!node)
                    missing.insert(path);
            }
            // 256 new groups are still inserted singly; from 257 on the tree is rebuilt, which
            // also reads this batch.
            if (missing.size() > kMaxIncrementalGroups)
            {
                Rebuild();
                return;
            }
        }
    }

    // Each row finds (or opens) its group; the rows of one group are then inserted in one go.
    QList<CNode*> order;
    // Node pointers can serve as keys because each group is allocated on its own; inserting
    // further groups moves only the owning pointers in the vector.
    QHash<CNode*, QList<int>> pending;
    for (const int row : accepted)
    {
        CNode* node = m_root.get();
        for (int level = 0; level < levels; ++level)
        {
            const QString key = KeyOf(row, m_groupColumns.at(level));
            CNode* child = node->ByKey.value(key);
            if (!child)
                child = InsertGroup(node, key, row);
            node = child;
        }
        auto found = pending.find(node);
        if (found == pending.end())
        {
            order.append(node);
            found = pending.insert(node, {});
        }
        found->append(row);
    }

    QSet<CNode*> changedGroups;
    for (CNode* node : order)
    {
        const QList<int>& rows = pending[node];
        // New rows first go to the end, even in a sorted grid: 3 rows for a group of 4 are
        // announced as rows 4 to 6. The merge below then moves them.
        const int at = int(node->Rows.size());
        beginInsertRows(IndexOf(node), at, at + int(rows.size()) - 1);
        node->Rows.append(rows);
        // Every level above counts the rows as well. The set keeps an outer group with several
        // changed inner groups from being reported more than once.
        for (CNode* up = node; up; up = up->Parent)
        {
            up->LeafCount += int(rows.size());
            if (up != m_root.get())
                changedGroups.insert(up);
        }
        endInsertRows();
    }
    // Group rows show how many rows they hold.
    for (CNode* group : std::as_const(changedGroups))
    {
        const QModelIndex index = IndexOf(group);
        Q_EMIT dataChanged(index, index.siblingAtColumn(columnCount() - 1),
                           {GroupCountRole, Qt::DisplayRole});
    }

    // Unsorted rows are in place already, as new source rows have higher numbers than the old
    // ones.
    if (m_sortColumn < 0)
        return;
    // A sorted grid merges the new rows into their places: one layout change for the whole batch.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    struct ST_PERSISTENT
    {
        QModelIndex Old;
        CNode* Parent;
        int SourceRow;
    };
    QList<ST_PERSISTENT> persistent;
    // The list is read after layoutAboutToBeChanged, because views may create persistent indexes
    // in answer to that signal. The source row is noted now, since after the merge the old
    // position would name another row.
    for (const QModelIndex& index : persistentIndexList())
    {
        auto* parent = static_cast<CNode*>(index.internalPointer());
        // Group rows and groups without new rows do not move, so their indexes stay as they are.
        if (!HasGroups(parent) && pending.contains(parent))
            persistent.append({index, parent, parent->Rows.at(index.row())});
    }
    for (CNode* node : order)
    {
        // The rows before middle are still sorted from earlier, so only the new tail is sorted and
        // then merged. By value, 10, 40, 70 with the new 50, 20 becomes 10, 20, 40, 50, 70.
        const auto middle = node->Rows.begin() + (node->Rows.size() - pending[node].size());
        std::stable_sort(middle, node->Rows.end(), [this](int a, int b) { return RowLess(a, b); });
        std::inplace_merge(node->Rows.begin(), middle, node->Rows.end(),
                           [this](int a, int b) { return RowLess(a, b); });
    }
    // Maps source rows to new positions, built once per group on first use, as a view can hold
    // many persistent indexes into one group.
    QHash<CNode*, QHash<int, int>> positions;
    for (const ST_PERSISTENT& p : std::as_const(persistent))
    {
        auto found = positions.find(p.Parent);
        if (found == positions.end())
        {
            QHash<int, int> where;
            where.reserve(p.Parent->Rows.size());
            for (int i = 0; i < p.Parent->Rows.size(); ++i)
                where.insert(p.Parent->Rows.at(i), i);
            found = positions.insert(p.Parent, where);
        }
        changePersistentIndex(p.Old, createIndex(found->value(p.SourceRow), p.Old.column(), p.Parent));
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Reorders data rows within their groups; the groups themselves stay put. A negative column ends
// sorting, while one past the last column is ignored and leaves the current sort as it was.
void CReportGroupModel::sort(int column, Qt::SortOrder order)
{
    if (column >= CResultGridModel::COLUMN_COUNT)
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are tied to source rows before the reordering, then pointed at the new
    // positions, so that selection and current row stay on the same data.
    QList<QPair<QModelIndex, int>> persistent;
    for (const QModelIndex& index : persistentIndexList())
    {
        auto* parent = static_cast<CNode*>(index.internalPointer());
        if (!HasGroups(parent))
            persistent.append({index, parent->Rows.at(index.row())});
    }
    m_sortColumn = column;
    m_sortOrder = order;
    if (m_sortColumn >= 0)
    {
        SortLeaves(m_root.get());
    }
    else
    {
        // No sort column: back to the order in which the rows came.
        std::function<void(CNode*)> restore = [&](CNode* node)
        {
            if (HasGroups(node))
            {
                for (const auto& child : node->Groups)
                    restore(child.get());
                return;
            }
            // Source row numbers grow in order of arrival, so sorting the numbers themselves is
            // enough.
            std::sort(node->Rows.begin(), node->Rows.end());
        };
        restore(m_root.get());
    }
    QHash<CNode*, QHash<int, int>> positions;
    for (const auto& [old, sourceRow] : std::as_const(persistent))
    {
        auto* parent = static_cast<CNode*>(old.internalPointer());
        auto found = positions.find(parent);
        if (found == positions.end())
        {
            QHash<int, int> where;
            for (int i = 0; i < parent->Rows.size(); ++i)
                where.insert(parent->Rows.at(i), i);
            found = positions.insert(parent, where);
        }
        changePersistentIndex(old, createIndex(found->value(sourceRow), old.column(), parent));
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Gives the root for an invalid index and null for a data row, which has no node. Callers rely on
// that null to report data rows as having no children.
CReportGroupModel::CNode* CReportGroupModel::NodeOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return m_root.get();
    auto* parent = static_cast<CNode*>(index.internalPointer());
    if (!HasGroups(parent) || index.row() < 0 || index.row() >= int(parent->Groups.size()))
        return nullptr;
    return parent->Groups[index.row()].get();
}

QModelIndex CReportGroupModel::IndexOf(const CNode* node) const
{
    if (!node || node == m_root.get())
        return {};
    // The index of a group carries the node of its parent, not its own; the root has no index and
    // gives an invalid one.
    return createIndex(node->Row, 0, node->Parent);
}

bool CReportGroupModel::IsGroup(const QModelIndex& index) const
{
    // The internal pointer means a node only in this model's indexes; one from another model must
    // not be cast.
    if (!index.isValid() || index.model() != this)
        return false;
    return HasGroups(static_cast<CNode*>(index.internalPointer()));
}

int CReportGroupModel::SourceRow(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return -1;
    const auto* parent = static_cast<CNode*>(index.internalPointer());
    if (HasGroups(parent) || index.row() < 0 || index.row() >= parent->Rows.size())
        return -1;
    return parent->Rows.at(index.row());
}

QString CReportGroupModel::GroupCaption(const QModelIndex& index) const
{
    const CNode* node = IsGroup(index) ? NodeOf(index) : nullptr;
    if (!node || !m_source)
        return {};
    // Depth starts at 1 for the outermost groups, so a group at depth 2 takes its caption from the
    // second group column.
    return m_source->GetGroupCaption(m_groupColumns.at(node->Depth - 1), node->FirstSourceRow);
}

QList<int> CReportGroupModel::DisplayRows() const
{
    QList<int> rows;
    rows.reserve(m_root->LeafCount);
    CollectRows(m_root.get(), rows);
    return rows;
}

// Goes depth first, so the rows come out as they read from top to bottom with all groups open.
void CReportGroupModel::CollectRows(const CNode* node, QList<int>& rows) const
{
    if (HasGroups(node))
    {
        for (const auto& child : node->Groups)
            CollectRows(child.get(), rows);
        return;
    }
    rows.append(node->Rows);
}

int CReportGroupModel::ShownRowCount() const
{
    return m_root->LeafCount;
}

QModelIndex CReportGroupModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 has children, the usual rule for Qt tree models; rowCount keeps to it as well.
    if (row < 0 || column < 0 || column >= columnCount() || (parent.isValid() && parent.column() != 0))
        return {};
    CNode* node = NodeOf(parent);
    if (!node)
        return {};
    const int count = HasGroups(node) ? int(node->Groups.size()) : int(node->Rows.size());
    if (row >= count)
        return {};
    return createIndex(row, column, node);
}

QModelIndex CReportGroupModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    // The stored pointer already is the parent node. For top-level rows that is the root, which
    // gives an invalid index as Qt expects.
    return IndexOf(static_cast<CNode*>(child.internalPointer()));
}

int CReportGroupModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const CNode* node = NodeOf(parent);
    if (!node)
        return 0;
    return HasGroups(node) ? int(node->Groups.size()) : int(node->Rows.size());
}

int CReportGroupModel::columnCount(const QModelIndex&) const
{
    return CResultGridModel::COLUMN_COUNT;
}

// The index must come from the current tree, since its row is used without a range check. Group
// rows answer by themselves and pass no role on to the source.
QVariant CReportGroupModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_source)
        return {};
    const auto* parent = static_cast<CNode*>(index.internalPointer());
    if (HasGroups(parent))
    {
        const CNode* group = parent->Groups[index.row()].get();
        switch (role)
        {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            // The caption stands in column 0 only; the other cells of a group row have no text.
            return index.column() == 0 ? QVariant(GroupCaption(index)) : QVariant();
        case IsGroupRole:
            return true;
        case GroupDepthRole:
            return group->Depth;
        case GroupCountRole:
            return group->LeafCount;
        case SourceRowRole:
            return -1;
        case Qt::FontRole:
        {
            QFont font;
            font.setBold(true);
            return font;
        }
        default:
            return {};
        }
    }
    const int sourceRow = parent->Rows.at(index.row());
    switch (role)
    {
    case IsGroupRole:
        return false;
    case GroupDepthRole:
        return 0;
    case GroupCountRole:
        return 0;
    case SourceRowRole:
        return sourceRow;
    case Qt::DecorationRole:
    {
        const QVariant image =
            m_source->data(m_source->index(sourceRow, index.column()), CRunGridModel::ImageIndexRole);
        // The source gives an image number, not an icon. A missing number or one outside the list
        // shows no image.
        const int at = image.isValid() ? image.toInt() : -1;
        const QList<QIcon>& images = CResources::RowImages();
        return at >= 0 && at < images.size() ? QVariant(images.at(at)) : QVariant();
    }
    case Qt::ForegroundRole:
        return RunColourBrush(
            m_source->data(m_source->index(sourceRow, index.column()), CRunGridModel::TextColourRole));
    case Qt::ToolTipRole:
    {
        const QString text = m_source->CellText(sourceRow, index.column());
        // An invalid value instead of empty text means that an empty cell has no tooltip.
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    // Everything else comes from the source. A new role of this model needs a case of its own in
    // both switches, or data rows would ask the source for it.
    default:
        return m_source->data(m_source->index(sourceRow, index.column()), role);
    }
}

QVariant CReportGroupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Without a source the base class supplies its plain section numbers.
    if (m_source)
        return m_source->headerData(section, orientation, role);
    return QAbstractItemModel::headerData(section, orientation, role);
}

Qt::ItemFlags CReportGroupModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Group rows can be selected like data rows, so code that handles a selection must expect
    // SourceRow to return -1.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
