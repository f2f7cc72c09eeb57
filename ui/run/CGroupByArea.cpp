/*
 * Shows the grouping columns as a row of chips and accepts column headers dragged from
 * CFilterHeader. It does not change the grouping itself: a drop or a click on a chip's button only
 * emits a signal, and the chips stay as they are until SetColumns is called with the new list. The
 * drag handlers share DraggedColumn as their test and SetHighlight as their feedback.
 */
#include "ui/run/CGroupByArea.h"

#include "ui/run/CFilterHeader.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>

namespace
{
// The border is tied to the object name because QLabel is a QFrame as well; a plain QFrame rule
// would also frame the caption inside the chip.
const char* const kChipStyle =
    "QFrame#groupChip { background: #ffffff; border: 1px solid #a9afb8; border-radius: 3px; }"
    "QToolButton { border: none; padding: 0px 2px; color: #6b7280; font-weight: bold; }"
    "QToolButton:hover { color: #d32f2f; }";
} // namespace

QString CGroupByArea::Prompt()
{
    return QStringLiteral("Drag a column header here to group by that column");
}

CGroupByArea::CGroupByArea(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("groupByArea"));
    setAcceptDrops(true);
    setFrameShape(QFrame::StyledPanel);
    // The highlight is only a change of the Window colour, which shows because the frame fills its
    // own background.
    setAutoFillBackground(true);
    SetHighlight(false);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(6, 4, 6, 4);
    m_layout->setSpacing(6);
    m_prompt = new QLabel(Prompt(), this);
    QPalette promptPalette = m_prompt->palette();
    promptPalette.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_prompt->setPalette(promptPalette);
    m_layout->addWidget(m_prompt);
    m_layout->addStretch(1);
    setMinimumHeight(fontMetrics().height() + 16);
}

void CGroupByArea::SetHighlight(bool on)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, on ? QColor(0xDD, 0xEA, 0xF8) : QColor(0xE9, 0xEC, 0xF0));
    setPalette(p);
}

// Rebuilds the row from nothing. Columns 2 and 5 give a chip, an arrow and a chip, followed by the
// hidden prompt and the stretch; an empty list shows the prompt alone. A column without a matching
// caption gets an empty label.
void CGroupByArea::SetColumns(const QList<int>& columns, const QStringList& captions)
{
    qDeleteAll(m_chips);
    m_chips.clear();
    // This deletes layout items, not widgets: the prompt belongs to the area and survives to be
    // added again below.
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    for (int i = 0; i < columns.size(); ++i)
    {
        const int column = columns.at(i);
        if (i > 0)
        {
            // Outer groups first: the mark shows that the next group lies within.
            auto* arrow = new QLabel(QStringLiteral("\u203A"), this);
            m_chips.append(arrow);
        }
        auto* chip = new QFrame(this);
        chip->setObjectName(QStringLiteral("groupChip"));
        chip->setStyleSheet(QLatin1String(kChipStyle));
        chip->setProperty("column", column);
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 2, 2, 2);
        row->setSpacing(2);
        auto* label = new QLabel(i < captions.size() ? captions.at(i) : QString(), chip);
        row->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("ungroupButton"));
        remove->setText(QStringLiteral("\u00D7"));
        remove->setToolTip(QStringLiteral("Stop grouping by %1").arg(label->text()));
        remove->setCursor(Qt::ArrowCursor);
        connect(remove, &QToolButton::clicked, this, [this, column] { Q_EMIT ColumnRemoved(column); });
        row->addWidget(remove);
        m_chips.append(chip);
    }
    for (QWidget* widget : std::as_const(m_chips))
    {
        m_layout->addWidget(widget);
        widget->show();
    }
    m_layout->addWidget(m_prompt);
    m_layout->addStretch(1);
    m_prompt->setVisible(columns.isEmpty());
}

// Returns the logical column carried by the drag, or -1 when the format is absent or its data is
// not a number. Data "3" gives 3; a negative number passes through, and the callers refuse it with
// their test for less than 0.
int CGroupByArea::DraggedColumn(const QMimeData* mime)
{
    if (!mime || !mime->hasFormat(CFilterHeader::ColumnMimeType()))
        return -1;
    bool ok = false;
    const int column = mime->data(CFilterHeader::ColumnMimeType()).toInt(&ok);
    return ok ? column : -1;
}

void CGroupByArea::dragEnterEvent(QDragEnterEvent* event)
{
    if (DraggedColumn(event->mimeData()) < 0)
    {
        event->ignore();
        return;
    }
    SetHighlight(true);
    event->acceptProposedAction();
}

void CGroupByArea::dragMoveEvent(QDragMoveEvent* event)
{
    if (DraggedColumn(event->mimeData()) < 0)
    {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void CGroupByArea::dragLeaveEvent(QDragLeaveEvent* event)
{
    SetHighlight(false);
    QFrame::dragLeaveEvent(event);
}

void CGroupByArea::dropEvent(QDropEvent* event)
{
    // A drop ends the drag without a leave event, so the highlight has to be taken back here,
    // before the data is judged.
    SetHighlight(false);
    const int column = DraggedColumn(event->mimeData());
    if (column < 0)
    {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT ColumnDropped(column);
}
