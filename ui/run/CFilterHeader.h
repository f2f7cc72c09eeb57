#pragma once

#include <QHeaderView>
#include <QList>

class QLineEdit;
class QTimer;

// The header of the results grid: captions or header images, sorting by a click, and under the
// captions a filter row with one box per text column ("Click to apply filter"). A header dragged
// away starts a drag that the group-by area takes.
class CFilterHeader : public QHeaderView
{
    Q_OBJECT

public:
    // The MIME type of a dragged column: its logical index as decimal text.
    static QString ColumnMimeType();

    // The prompt of an empty filter box.
    static QString FilterPrompt();

    explicit CFilterHeader(QWidget* parent = nullptr);

    // Shows filter boxes for these columns; the others get none (image columns).
    void SetFilterColumns(const QList<int>& columns);

    // The filter box of a column, or null.
    QLineEdit* FilterEdit(int column) const;

    // Clears every filter box.
    void ClearFilters();

    QSize sizeHint() const override;

Q_SIGNALS:
    // A filter box's text changed and the user paused typing.
    void FilterChanged(int column, const QString& text);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int CaptionHeight() const;
    int FilterHeight() const;
    void PlaceFilters();
    bool NearSectionEdge(int x) const;

    QList<QLineEdit*> m_edits; // by logical index; null for a column without a box
    QList<QTimer*> m_timers;
    int m_pressedSection = -1;
    bool m_dragged = false;
    QPoint m_pressPos;
};
