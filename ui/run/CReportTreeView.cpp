/*
 * Draws group rows of the results tree itself and leaves item rows to QTreeView, with a delegate
 * that paints image cells as a lone centred picture. SetGroupModel supplies the model that tells
 * group rows from item rows; until it is called, drawRow and mousePressEvent fall through to
 * QTreeView. Indentation and built-in decoration are off, so the arrow's place is worked out here,
 * once in drawRow for painting and once in GroupArrowRect for clicks. The two formulas must agree,
 * or a click misses the arrow the user sees.
 */
#include "ui/run/CReportTreeView.h"

#include "ui/run/CReportGroupModel.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace
{
// Pixels each depth below the first moves a group to the right: depth 1 puts its arrow at x = 4,
// depth 2 at x = 22.
constexpr int kGroupIndent = 18;
constexpr int kArrowSize = 12;

// Image cells (the icon and attachment columns) show their image centred and no text.
class CImageCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A cell counts as an image cell only when ImageIndexRole yields a valid value; others are
    // painted by the base class. For an image cell the style draws the background first, so
    // selection colours lie under the icon.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant image = index.data(CRunGridModel::ImageIndexRole);
        if (!image.isValid())
        {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem background = option;
        // This fills in the model's icon and text as well, so both are cleared after it, not
        // before; otherwise the style would draw them at the left of the cell.
        initStyleOption(&background, index);
        background.icon = QIcon();
        background.features &= ~QStyleOptionViewItem::HasDecoration;
        background.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
        if (icon.isNull())
            return;
        // At most 16 pixels, less in a smaller cell: a cell 100 wide and 12 high gives 12.
        const int side = qMin(16, qMin(option.rect.width(), option.rect.height()));
        // QRect::center() rounds down on an even size, which the + 1 makes up for. In a cell at x
        // = 0 and 20 wide the centre is 9, so a 16 pixel icon starts at 9 - 8 + 1 = 2 and leaves 2
        // pixels on either side.
        const QRect target(option.rect.center().x() - side / 2 + 1, option.rect.center().y() - side / 2 + 1,
                           side, side);
        icon.paint(painter, target);
    }
};
} // namespace

CReportTreeView::CReportTreeView(QWidget* parent) : QTreeView(parent)
{
    // setItemDelegate does not take ownership; the view as parent is what deletes the delegate.
    setItemDelegate(new CImageCellDelegate(this));
    // Lets the tree take one height for all rows instead of measuring each, which matters with
    // many results.
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    setIndentation(0);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(true);
    setAlternatingRowColors(false);
}

// Keeps the typed pointer beside the base class's model pointer. Calling setModel alone would
// leave m_groups on the former model, so a change of model has to go through here. The view does
// not own the model.
void CReportTreeView::SetGroupModel(CReportGroupModel* model)
{
    m_groups = model;
    setModel(model);
}

// Only the vertical place comes from the index; the left edge counts from the viewport's edge, so
// the arrow stays put when the columns scroll sideways. With depth 2, row top 40 and height 20 the
// square starts at (22, 44).
QRect CReportTreeView::GroupArrowRect(const QModelIndex& index) const
{
    const QRect row = visualRect(index);
    const int depth = index.data(CReportGroupModel::GroupDepthRole).toInt();
    const int left = 4 + (depth - 1) * kGroupIndent;
    return QRect(left, row.top() + (row.height() - kArrowSize) / 2, kArrowSize, kArrowSize);
}

void CReportTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    if (!m_groups || !m_groups->IsGroup(index))
    {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    // Covers the viewport or, if longer, the columns right of the scroll position: a header 900
    // long scrolled by 200 in a viewport 600 wide gives 700.
    const QRect row(0, option.rect.top(), qMax(viewport()->width(), header()->length() - header()->offset()),
                    option.rect.height());
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    const QPalette& pal = palette();
    const int depth = index.data(CReportGroupModel::GroupDepthRole).toInt();

    painter->save();
    QColor back = depth <= 1 ? QColor(0xEE, 0xF2, 0xF7) : QColor(0xF5, 0xF7, 0xFA);
    if (selected)
        back = hasFocus() ? pal.color(QPalette::Active, QPalette::Highlight)
                          : pal.color(QPalette::Inactive, QPalette::Highlight);
    painter->fillRect(row, back);
    painter->setPen(QColor(0xC6, 0xCB, 0xD2));
    painter->drawLine(row.bottomLeft(), row.bottomRight());

    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = QRect(4 + (depth - 1) * kGroupIndent, row.top() + (row.height() - kArrowSize) / 2,
                       kArrowSize, kArrowSize);
    // State_Children is what makes the style draw an expander at all; State_Open, added below,
    // turns it to the open form.
    arrow.state = QStyle::State_Children | QStyle::State_Item | QStyle::State_Enabled;
    if (isExpanded(index))
        arrow.state |= QStyle::State_Open;
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &arrow, painter, this);

    QFont bold = font();
    bold.setBold(true);
    painter->setFont(bold);
    const QColor text =
        selected ? pal.color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText)
                 : pal.color(QPalette::Text);
    painter->setPen(text);
    // right() is the last pixel inside the arrow, so at depth 1 the caption starts at 15 + 6 = 21.
    const int textLeft = arrow.rect.right() + 6;
    const QString caption = m_groups->GroupCaption(index);
    // The caption is painted bold, so both its elision and the start of the count must be measured
    // with the bold font.
    const QFontMetrics boldMetrics(bold);
    const QRect textRect(textLeft, row.top(), row.width() - textLeft - 4, row.height());
    const QString shown = boldMetrics.elidedText(caption, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);

    const int count = index.data(CReportGroupModel::GroupCountRole).toInt();
    const QString countText =
        count == 1 ? QStringLiteral("(1 item)") : QStringLiteral("(%1 items)").arg(count);
    painter->setFont(font());
    painter->setPen(selected ? text : pal.color(QPalette::PlaceholderText));
    const int countLeft = textLeft + boldMetrics.horizontalAdvance(shown) + 8;
    painter->drawText(QRect(countLeft, row.top(), row.right() - countLeft, row.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, countText);

    if (currentIndex() == index && hasFocus())
    {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = row.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
    }
    // The tree goes on painting other rows with this painter; without the restore they would
    // inherit the pen and font set here.
    painter->restore();
}

// A left press on the arrow, with 3 pixels of slack on each side, toggles the group and stops
// there, so it leaves selection and current row alone. Other presses get the usual handling.
void CReportTreeView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (m_groups && m_groups->IsGroup(index) && event->button() == Qt::LeftButton &&
        GroupArrowRect(index).adjusted(-3, -3, 3, 3).contains(event->position().toPoint()))
    {
        // The press may land on a cell of a later column, while a row's children and expansion
        // belong to its column 0 index.
        const QModelIndex group = index.siblingAtColumn(0);
        setExpanded(group, !isExpanded(group));
        return;
    }
    QTreeView::mousePressEvent(event);
}
