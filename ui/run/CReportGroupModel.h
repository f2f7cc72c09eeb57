#pragma once

#include "run/CResultGridModel.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>

#include <memory>
#include <vector>

// The results grid as its view shows it: rows grouped by one or more columns (group rows are the
// parents of the rows of their group, ordered by their value), kept to the rows that pass the
// filter, and sorted within each group. Rows that the results model gains are placed into their
// groups in batches, one insertion per group, so that a run's rows never cost one layout pass each.
class CReportGroupModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // Roles beyond those of the results model.
    enum ERole
    {
        IsGroupRole = CRunGridModel::HeaderImageRole + 16, // true on a group row
        GroupDepthRole,                                    // 1 for the outermost groups, 0 on a data row
        GroupCountRole,                                    // the number of data rows below a group row
        SourceRowRole, // the results model's row of a data row, -1 on a group row
    };

    explicit CReportGroupModel(QObject* parent = nullptr);
    ~CReportGroupModel() override;

    // The results model shown; not owned. Its rows are read when it reports new rows and on Sync.
    void SetSourceModel(CResultGridModel* source);
    CResultGridModel* SourceModel() const { return m_source; }

    // Places the rows the results model gained since the last look; cheap when there are none.
    void Sync();

    // Groups by these columns, outermost first; an empty list shows the rows without groups.
    void SetGroupColumns(const QList<int>& columns);
    const QList<int>& GroupColumns() const { return m_groupColumns; }

    // Keeps only rows whose column text contains text (letter case ignored); empty text clears it.
    void SetFilter(int column, const QString& text);
    QString Filter(int column) const { return m_filters.value(column); }

    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

    bool IsGroup(const QModelIndex& index) const;
    int SourceRow(const QModelIndex& index) const;

    // The caption of a group row: the results model's caption of its column and value.
    QString GroupCaption(const QModelIndex& index) const;

    // The results model's rows in display order, every group open.
    QList<int> DisplayRows() const;

    // The number of data rows that pass the filter.
    int ShownRowCount() const;

    // Compares two rows of the results model by a column's value: <0, 0 or >0.
    int CompareRows(int rowA, int rowB, int column) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    struct CNode
    {
        CNode* Parent = nullptr;
        int Depth = 0;           // 0 for the root, then 1, 2, ... for groups
        int Row = 0;             // the position in the parent's Groups
        QString Key;             // the group value as a hash key
        int FirstSourceRow = -1; // the first row placed in the group, for its caption and order
        int LeafCount = 0;       // data rows below
        std::vector<std::unique_ptr<CNode>> Groups;
        QHash<QString, CNode*> ByKey;
        QList<int> Rows; // data rows, on the innermost level only
    };

    int Levels() const { return int(m_groupColumns.size()); }
    bool HasGroups(const CNode* node) const { return node->Depth < Levels(); }
    CNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const CNode* node) const;
    QString KeyOf(int sourceRow, int column) const;
    bool Accept(int sourceRow) const;
    bool RowLess(int a, int b) const;
    void Rebuild();
    void BuildTree();
    void SortLeaves(CNode* node);
    void SortGroups(CNode* node);
    void AddRows(int first, int last);
    CNode* InsertGroup(CNode* parent, const QString& key, int sourceRow);
    void CollectRows(const CNode* node, QList<int>& rows) const;
    void OnSourceReset();

    QPointer<CResultGridModel> m_source;
    std::unique_ptr<CNode> m_root;
    QList<int> m_groupColumns;
    QMap<int, QString> m_filters;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    int m_knownRows = 0;
    QList<QMetaObject::Connection> m_connections;
};
