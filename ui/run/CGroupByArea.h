#pragma once

#include <QFrame>
#include <QList>
#include <QStringList>

class QHBoxLayout;
class QLabel;
class QMimeData;

// The area above the results grid that shows the columns the grid is grouped by, outermost first,
// and takes a column header dragged onto it. Each column has a button that ends its grouping.
class CGroupByArea : public QFrame
{
    Q_OBJECT

public:
    // The prompt shown while the grid is not grouped.
    static QString Prompt();

    explicit CGroupByArea(QWidget* parent = nullptr);

    // Shows these columns with their captions.
    void SetColumns(const QList<int>& columns, const QStringList& captions);

Q_SIGNALS:
    // A column header was dropped on the area.
    void ColumnDropped(int column);

    // The user ended the grouping by a column.
    void ColumnRemoved(int column);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static int DraggedColumn(const QMimeData* mime);
    void SetHighlight(bool on);

    QHBoxLayout* m_layout = nullptr;
    QLabel* m_prompt = nullptr;
    QList<QWidget*> m_chips;
};
