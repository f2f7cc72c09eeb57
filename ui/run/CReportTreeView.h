#pragma once

#include <QTreeView>

class CReportGroupModel;

// The tree view of the results grid: a group row is drawn across the whole width with its caption
// and the number of its rows, and image cells show their image centred.
class CReportTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit CReportTreeView(QWidget* parent = nullptr);

    // The model whose group rows the view draws; it is also the view's model.
    void SetGroupModel(CReportGroupModel* model);

    // The square in which a group row's open/close arrow is drawn.
    QRect GroupArrowRect(const QModelIndex& index) const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CReportGroupModel* m_groups = nullptr;
};
