/*
 * Draws a horizontal header in two bands, the captions on top and a row of filter boxes beneath,
 * and tells clicks on a section from drags of its column. SetFilterColumns builds the boxes; their
 * band adds to sizeHint, and PlaceFilters sets each box under its section again when sections are
 * resized, moved or change in number. Typed text leaves as FilterChanged after a pause, or at once
 * on Return. The press, move and release handlers share m_pressedSection and m_dragged, which
 * decide whether a movement becomes a drag and whether the release still counts as a click.
 */
#include "ui/run/CFilterHeader.h"

#include "run/CRunGridModel.h"
#include "ui/controls/CResources.h"

#include <QApplication>
#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include <utility>

namespace
{
// How long typing must pause before a filter is applied.
constexpr int kFilterDelayMs = 250;
constexpr int kFilterMargin = 2;
} // namespace

// mouseMoveEvent writes this format and CGroupByArea::DraggedColumn looks for it; both take the
// name from here, so they cannot drift apart.
QString CFilterHeader::ColumnMimeType()
{
    return QStringLiteral("application/x-quorvel-column");
}

QString CFilterHeader::FilterPrompt()
{
    return QStringLiteral("Click to apply filter");
}

CFilterHeader::CFilterHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSortIndicatorShown(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The boxes are plain child widgets that QHeaderView does not lay out, so these changes have
    // to move them explicitly.
    connect(this, &QHeaderView::sectionResized, this, &CFilterHeader::PlaceFilters);
    connect(this, &QHeaderView::sectionMoved, this, &CFilterHeader::PlaceFilters);
    connect(this, &QHeaderView::geometriesChanged, this, &CFilterHeader::PlaceFilters);
    connect(this, &QHeaderView::sectionCountChanged, this, &CFilterHeader::PlaceFilters);
}

// Replaces the boxes and their timers. Both lists are indexed by logical column up to the highest
// one asked for, with null in the gaps: columns 1 and 3 give four entries, of which 0 and 2 are
// null. An empty list leaves no boxes, so FilterHeight becomes 0 and the band disappears.
void CFilterHeader::SetFilterColumns(const QList<int>& columns)
{
    qDeleteAll(m_edits);
    qDeleteAll(m_timers);
    m_edits.clear();
    m_timers.clear();
    const int count = columns.isEmpty() ? 0 : *std::max_element(columns.begin(), columns.end()) + 1;
    for (int column = 0; column < count; ++column)
    {
        if (!columns.contains(column))
        {
            m_edits.append(nullptr);
            m_timers.append(nullptr);
            continue;
        }
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("filter%1").arg(column));
        edit->setPlaceholderText(FilterPrompt());
        edit->setClearButtonEnabled(false);
        edit->setFrame(false);
        edit->setToolTip(FilterPrompt());
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(kFilterDelayMs);
        // Every change restarts the single-shot timer, so a burst of typing gives one
        // FilterChanged, 250 ms after the last change.
        connect(edit, &QLineEdit::textChanged, timer, qOverload<>(&QTimer::start));
        connect(edit, &QLineEdit::returnPressed, timer,
                [this, timer, edit, column]
                {
                    // Without this stop, the pending timeout would emit the same text a second
                    // time.
                    timer->stop();
                    Q_EMIT FilterChanged(column, edit->text());
                });
        connect(timer, &QTimer::timeout, this,
                [this, edit, column] { Q_EMIT FilterChanged(column, edit->text()); });
        m_edits.append(edit);
        m_timers.append(timer);
    }
    // The number of boxes decides whether sizeHint includes the band, so the layout must be told
    // to ask for the size again.
    updateGeometry();
    PlaceFilters();
}

QLineEdit* CFilterHeader::FilterEdit(int column) const
{
    return column >= 0 && column < m_edits.size() ? m_edits.at(column) : nullptr;
}

// Takes the same path as typing: clearing a box that held text starts its timer, so FilterChanged
// follows after the delay and not during this call.
void CFilterHeader::ClearFilters()
{
    for (QLineEdit* edit : std::as_const(m_edits))
    {
        if (edit)
            edit->clear();
    }
}

int CFilterHeader::CaptionHeight() const
{
    // The qualified call bypasses this class's sizeHint, which adds the filter band; a plain call
    // would recurse through sizeHint back to here.
    return QHeaderView::sizeHint().height();
}

int CFilterHeader::FilterHeight() const
{
    return m_edits.isEmpty() ? 0 : fontMetrics().height() + 8;
}

QSize CFilterHeader::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    size.setHeight(size.height() + FilterHeight());
    return size;
}

void CFilterHeader::PlaceFilters()
{
    const int top = CaptionHeight();
    const int height = FilterHeight();
    for (int column = 0; column < m_edits.size(); ++column)
    {
        QLineEdit* edit = m_edits.at(column);
        if (!edit)
            continue;
        // The lists can reach past the model's columns, so the index is checked before the section
        // is queried. Sections under 8 pixels have no room for a usable box.
        if (column >= count() || isSectionHidden(column) || sectionSize(column) < 8)
        {
            edit->hide();
            continue;
        }
        // The extra pixel keeps the box off the separator that paintEvent draws. A section at x 40
        // and 100 wide gets a box from 42 to 136, with the separator at 139.
        edit->setGeometry(sectionViewportPosition(column) + kFilterMargin, top + kFilterMargin,
                          sectionSize(column) - 2 * kFilterMargin - 1, height - 2 * kFilterMargin);
        edit->show();
    }
}

void CFilterHeader::resizeEvent(QResizeEvent* event)
{
    QHeaderView::resizeEvent(event);
    PlaceFilters();
}

void CFilterHeader::showEvent(QShowEvent* event)
{
    QHeaderView::showEvent(event);
    PlaceFilters();
}

void CFilterHeader::paintEvent(QPaintEvent* event)
{
    QHeaderView::paintEvent(event);
    const int height = FilterHeight();
    if (height == 0)
        return;
    // The band behind the filter boxes, with a line under it.
    QPainter p(viewport());
    const QRect band(0, CaptionHeight(), viewport()->width(), height);
    p.fillRect(band, palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(band.bottomLeft(), band.bottomRight());
    for (int visual = 0; visual < count(); ++visual)
    {
        // The separators continue the section borders down through the band, so hidden sections
        // must not leave a line.
        const int logical = logicalIndex(visual);
        if (isSectionHidden(logical))
            continue;
        const int x = sectionViewportPosition(logical) + sectionSize(logical) - 1;
        p.drawLine(x, band.top(), x, band.bottom());
    }
}

void CFilterHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // Sections paint in the caption band only; the filter band lies beneath.
    const QRect caption(rect.left(), rect.top(), rect.width(), CaptionHeight());
    const QVariant imageValue =
        model() ? model()->headerData(logicalIndex, Qt::Horizontal, CRunGridModel::HeaderImageRole)
                : QVariant();
    // A missing, negative or too large image index falls back to the normal caption below.
    const int image = imageValue.isValid() ? imageValue.toInt() : -1;
    if (image < 0 || image >= CResources::HeaderImages().size())
    {
        painter->save();
        painter->setClipRect(caption);
        QHeaderView::paintSection(painter, caption, logicalIndex);
        painter->restore();
        return;
    }
    // A column with a header image shows the image instead of its caption.
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = caption;
    option.section = logicalIndex;
    option.text.clear();
    option.state |= QStyle::State_Enabled;
    if (sortIndicatorSection() == logicalIndex && isSortIndicatorShown())
        option.sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                          : QStyleOptionHeader::SortUp;
    painter->save();
    painter->setClipRect(caption);
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    // The image is at most 12 pixels square and keeps a pixel free on each side: a caption 9 wide
    // gives 7, and one 2 wide gives 0, which draws nothing.
    const int side = qMin(12, qMin(caption.width() - 2, caption.height() - 2));
    if (side > 0)
    {
        const QRect target(caption.center().x() - side / 2, caption.center().y() - side / 2, side, side);
        CResources::HeaderImages().at(image).paint(painter, target);
    }
    painter->restore();
}

// Tells whether x lies in the zone where a press resizes a section, so that no column drag starts
// there. The space beyond the last section counts as an edge too, which keeps index -1 out of
// mousePressEvent.
bool CFilterHeader::NearSectionEdge(int x) const
{
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this) + 2;
    const int logical = logicalIndexAt(x);
    if (logical < 0)
        return true;
    const int left = sectionViewportPosition(logical);
    return x - left < grip || left + sectionSize(logical) - x < grip;
}

void CFilterHeader::mousePressEvent(QMouseEvent* event)
{
    // Both marks are reset on each press, so a drag whose release never arrived here cannot
    // swallow the next click.
    m_pressedSection = -1;
    m_dragged = false;
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && pos.y() < CaptionHeight() && !NearSectionEdge(pos.x()))
    {
        m_pressedSection = logicalIndexAt(pos.x());
        m_pressPos = pos;
    }
    QHeaderView::mousePressEvent(event);
}

void CFilterHeader::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_pressedSection >= 0 && (event->buttons() & Qt::LeftButton) &&
        (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance())
    {
        const int section = m_pressedSection;
        // exec below runs its own event loop; with the section already cleared, a further move
        // cannot start a second drag.
        m_pressedSection = -1;
        // The press started no sort: the drag takes the column instead.
        auto* mime = new QMimeData;
        mime->setData(ColumnMimeType(), QByteArray::number(section));
        mime->setText(model() ? model()->headerData(section, Qt::Horizontal).toString() : QString());
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        const QRect rect(sectionViewportPosition(section), 0, sectionSize(section), CaptionHeight());
        QPixmap picture = viewport()->grab(rect);
        drag->setPixmap(picture);
        // The hot spot is where the press fell within the caption, so the picture stays under the
        // pointer as it was grabbed.
        drag->setHotSpot(m_pressPos - rect.topLeft());
        // Set before exec, so that a release handled while the drag still runs is recognised as
        // its end.
        m_dragged = true;
        drag->exec(Qt::MoveAction);
        return;
    }
    QHeaderView::mouseMoveEvent(event);
}

void CFilterHeader::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressedSection = -1;
    // The release that ends a drag is no click on the section: it does not sort.
    if (std::exchange(m_dragged, false))
    {
        event->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}
