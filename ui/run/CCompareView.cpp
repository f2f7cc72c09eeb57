/*
 * Shows two mails side by side in a table and marks the fields on which the task finds them alike
 * or different. ShowRow blanks the table and queues a read on a worker thread; the result returns
 * to the GUI thread through OnRead, which fills the table and the verdict. The counter m_latest
 * ties these steps together: each request gets the next number, and work whose number is no longer
 * the latest is dropped, both before the read and after it. Widgets are touched on the GUI thread
 * only.
 */
#include "ui/run/CCompareView.h"

#include "tasks/CTaskInfo.h"

#include "base/CUiService.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

namespace
{
// A row's fixed texts: its caption, and the key by which LineFor finds the engine's line for it.
struct ST_FIELD
{
    const char* Caption;
    const char* Criterion; // the task's criterion that compares the field, as the engine names it
};

// Indexed by EField, so the entries must stand in the order of that enum; a new field needs its
// entry at the same place. A null criterion marks a field that is shown for information and never
// gets a mark.
constexpr ST_FIELD kFields[CCompareView::FIELD_COUNT] = {
    {"From (name)", "Sender name"},
    {"From (address)", "Sender email"},
    {"To", "Receiver name(s)"},
    {"Subject", "Subject"},
    {"Received", "Date and time of sending"},
    {"Created", nullptr},
    {"Size", nullptr},
    {"Attachments", "Attachment files"},
    {"Internet header", "Internet header"},
    {"Body text", "Body text"},
};

const QColor kAgreeColour(0x00, 0x80, 0x00);
const QColor kDifferColour(0xFF, 0x00, 0x00);
const QColor kNotComparedColour(0x80, 0x80, 0x80);

// An invalid time gives an empty text, so a mail without the date shows a blank cell.
QString DateText(const COleDateTime& time)
{
    return time.IsValid() ? time.ToDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// The engine's line for a field's criterion; null when the task's judgement is not known.
const ST_EXPLAIN_LINE* LineFor(const ST_EXPLANATION& why, int field)
{
    // The result points into why.Lines and is good only as long as that explanation lives
    // unchanged.
    const char* criterion = kFields[field].Criterion;
    if (!criterion)
        return nullptr;
    // The body's criterion names the formatting rule after its name.
    for (const ST_EXPLAIN_LINE& line : why.Lines)
    {
        // The other fields need the exact name; a match by beginning is allowed for the body
        // alone.
        if (line.Criterion == QLatin1String(criterion) ||
            (field == CCompareView::FIELD_BODY && line.Criterion.startsWith(QLatin1String(criterion))))
            return &line;
    }
    return nullptr;
}
} // namespace

QString CCompareView::AgreeText()
{
    return QStringLiteral("\u2713 agree");
}

QString CCompareView::DifferText()
{
    return QStringLiteral("\u2717 differ");
}

QString CCompareView::NotComparedText()
{
    return QStringLiteral("not compared");
}

// Builds all widgets and table cells once; later calls only change their texts, colours and fonts.
CCompareView::CCompareView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("compareView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);

    auto* sides = new QHBoxLayout;
    m_duplicateCaption = new QLabel(this);
    m_duplicateCaption->setObjectName(QStringLiteral("compareDuplicateCaption"));
    m_keptCaption = new QLabel(this);
    m_keptCaption->setObjectName(QStringLiteral("compareKeptCaption"));
    // A long folder text must not push the view wider than the split gives it.
    for (QLabel* caption : {m_duplicateCaption, m_keptCaption})
        caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_openDuplicate = new QPushButton(QStringLiteral("Open"), this);
    m_openDuplicate->setObjectName(QStringLiteral("openDuplicateButton"));
    m_openKept = new QPushButton(QStringLiteral("Open"), this);
    m_openKept->setObjectName(QStringLiteral("openKeptButton"));
    for (QPushButton* button : {m_openDuplicate, m_openKept})
    {
        // In a dialog, push buttons are auto-default unless told otherwise, and Enter could then
        // press "Open".
        button->setAutoDefault(false);
        button->setEnabled(false);
    }
    sides->addWidget(m_duplicateCaption, 1);
    sides->addWidget(m_openDuplicate);
    sides->addSpacing(12);
    sides->addWidget(m_keptCaption, 1);
    sides->addWidget(m_openKept);
    layout->addLayout(sides);

    m_table = new QTableWidget(FIELD_COUNT, COL_COUNT, this);
    m_table->setObjectName(QStringLiteral("compareTable"));
    m_table->setHorizontalHeaderLabels(
        {QString(), QStringLiteral("Duplicate"), QStringLiteral("Kept copy"), QStringLiteral("Compared")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setWordWrap(true);
    m_table->horizontalHeader()->setSectionResizeMode(COL_FIELD, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(COL_DUPLICATE, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(COL_KEPT, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(COL_MARK, QHeaderView::ResizeToContents);
    for (int field = 0; field < FIELD_COUNT; ++field)
    {
        // Every cell gets its item here, because Fill and SetCell use item() without checking for
        // null.
        for (int column = 0; column < COL_COUNT; ++column)
        {
            auto* cell = new QTableWidgetItem;
            cell->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
            m_table->setItem(field, column, cell);
        }
        m_table->item(field, COL_FIELD)->setText(QLatin1String(kFields[field].Caption));
    }
    layout->addWidget(m_table, 1);

    m_verdict = new QLabel(this);
    m_verdict->setObjectName(QStringLiteral("compareVerdict"));
    m_verdict->setWordWrap(true);
    m_verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_verdict);

    connect(m_openDuplicate, &QPushButton::clicked, this, [this] { Open(SIDE_DUPLICATE); });
    connect(m_openKept, &QPushButton::clicked, this, [this] { Open(SIDE_KEPT); });
    // Comes last, as it writes to the table, the captions, the buttons and the verdict made above.
    Clear();
}

// Request numbers start at 1, so setting m_latest to 0 makes a queued request return without
// reading. A read that has begun still uses the reader, hence the wait.
CCompareView::~CCompareView()
{
    if (m_thread)
    {
        // A read in progress ends before the view goes; the reader goes with its thread.
        m_latest = 0;
        m_thread->quit();
        m_thread->wait();
    }
}

void CCompareView::Clear()
{
    // Moving the number on makes the answer of a read still under way out of date, so it cannot
    // fill the emptied view later.
    ++m_latest;
    m_reading = false;
    m_row = ST_RESULT_ROW();
    Fill(ST_COMPARISON());
    m_duplicateCaption->setText(QStringLiteral("Duplicate"));
    m_keptCaption->setText(QStringLiteral("Kept copy"));
    m_verdict->clear();
}

void CCompareView::ShowRow(const ST_RESULT_ROW& row, const CTaskInfo& task)
{
    // The thread starts with the first row shown; a view that never shows one has no thread and no
    // open stores.
    if (!m_thread)
    {
        m_thread = new QThread(this);
        m_thread->setObjectName(QStringLiteral("compare reader"));
        // Created without a parent, since Qt does not move an object that has one to another
        // thread.
        m_reader = new CCompareReader;
        m_reader->moveToThread(m_thread);
        // The reader is deleted on its own thread as that thread ends, so its session is logged
        // off where it was opened.
        connect(m_thread, &QThread::finished, m_reader, &QObject::deleteLater);
        m_thread->start();
    }
    m_row = row;
    m_reading = true;
    // Blanks the table first, so that the previous mails do not stand under the new captions while
    // the read runs.
    Fill(ST_COMPARISON());
    m_duplicateCaption->setText(QStringLiteral("Duplicate in %1").arg(row.Item.Folder));
    m_keptCaption->setText(QStringLiteral("Kept copy in %1").arg(row.KeptCopy.Folder));
    m_verdict->setText(QStringLiteral("Reading the two mails..."));

    // Example: three rows are chosen quickly while request 1 is being read. Request 2 is skipped
    // unread because m_latest is already 3, the answer to 1 is dropped in OnRead, and only 3 is
    // shown.
    const quint64 request = ++m_latest;
    CCompareReader* reader = m_reader;
    // The places and the task are copied into the queued call, so it does not depend on the
    // caller's row or task staying alive or unchanged.
    const ST_ITEM_PLACE duplicate = row.Item;
    const ST_ITEM_PLACE kept = row.KeptCopy;
    QMetaObject::invokeMethod(
        reader,
        [this, reader, request, task, duplicate, kept]
        {
            // Rows passed over quickly are not read at all.
            if (request != m_latest.load())
                return;
            const ST_COMPARISON comparison = reader->Read(task, duplicate, kept);
            // Runs with the view as its context, which brings the result back to the GUI thread;
            // if the view is destroyed first, Qt discards the call.
            QMetaObject::invokeMethod(
                this, [this, request, comparison] { OnRead(request, comparison); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void CCompareView::OnRead(quint64 request, const ST_COMPARISON& comparison)
{
    // Checked again because another row may have been chosen, or the view cleared, while the read
    // was running.
    if (request != m_latest.load())
        return;
    m_reading = false;
    Fill(comparison);
    // A missing mail outranks the engine's error, and the error outranks the verdict, so the label
    // names the most basic reason first. If both mails are missing, it shows two lines.
    QStringList gone;
    if (!comparison.Duplicate.Found && !comparison.Duplicate.Missing.isEmpty())
        gone.append(QStringLiteral("The duplicate: %1").arg(comparison.Duplicate.Missing));
    if (!comparison.Kept.Found && !comparison.Kept.Missing.isEmpty())
        gone.append(QStringLiteral("The kept copy: %1").arg(comparison.Kept.Missing));
    if (!gone.isEmpty())
        m_verdict->setText(gone.join(QLatin1Char('\n')));
    else if (!comparison.Why.Error.isEmpty())
        m_verdict->setText(comparison.Why.Error);
    else
        m_verdict->setText(comparison.Why.Verdict);
}

// Writes values first, then marks and colours. An empty comparison has no lines and no found
// sides, so the same path also blanks the table.
void CCompareView::Fill(const ST_COMPARISON& comparison)
{
    m_shown = comparison;
    FillSide(SIDE_DUPLICATE, comparison.Duplicate);
    FillSide(SIDE_KEPT, comparison.Kept);
    for (int field = 0; field < FIELD_COUNT; ++field)
    {
        QTableWidgetItem* mark = m_table->item(field, COL_MARK);
        QFont font = m_table->item(field, COL_FIELD)->font();
        const ST_EXPLAIN_LINE* line = LineFor(comparison.Why, field);
        font.setBold(line && line->Ticked);
        m_table->item(field, COL_FIELD)->setFont(font);
        QString text;
        QColor colour;
        // No line leaves the mark blank, an unticked criterion reads "not compared", and a ticked
        // one gives "agree" or "differ". Agree is looked at only when the criterion is ticked.
        if (line && !line->Ticked)
        {
            text = NotComparedText();
            colour = kNotComparedColour;
        }
        else if (line)
        {
            text = line->Agree ? AgreeText() : DifferText();
            colour = line->Agree ? kAgreeColour : kDifferColour;
        }
        mark->setText(text);
        mark->setToolTip(line ? QStringLiteral("The task's criterion \"%1\"").arg(line->Criterion)
                              : QString());
        // The cells are reused, so the empty brush is needed to take away the colour left by the
        // row shown before.
        mark->setForeground(colour.isValid() ? QBrush(colour) : QBrush());
        // A value the task compares and finds different is shown in the colour of the mark.
        const QBrush values = line && line->Ticked && !line->Agree ? QBrush(kDifferColour) : QBrush();
        m_table->item(field, COL_DUPLICATE)->setForeground(values);
        m_table->item(field, COL_KEPT)->setForeground(values);
        // FillSide leaves this row alone for a mail that was found, so it is written here in both
        // cases, with text or empty.
        if (field == FIELD_HEADER)
        {
            // The header is long: the engine's shortened values stand for it.
            SetCell(field, COL_DUPLICATE, line && comparison.Duplicate.Found ? line->ValueA : QString());
            SetCell(field, COL_KEPT, line && comparison.Kept.Found ? line->ValueB : QString());
        }
    }
    // Done after all texts are set, because attachments and wrapped texts can need several lines.
    m_table->resizeRowsToContents();
}

void CCompareView::FillSide(ESide side, const ST_COMPARE_SIDE& values)
{
    const int column = side == SIDE_DUPLICATE ? COL_DUPLICATE : COL_KEPT;
    if (!values.Found)
    {
        // Clears each field first, the header included, so nothing of an earlier mail remains
        // below the reason.
        for (int field = 0; field < FIELD_COUNT; ++field)
            SetCell(field, column, QString());
        // A mail gone since the run says so where its values would be.
        SetCell(FIELD_SENDER_NAME, column, values.Missing);
        SetOpen(side, values);
        return;
    }
    SetCell(FIELD_SENDER_NAME, column, values.SenderName);
    SetCell(FIELD_SENDER_EMAIL, column, values.SenderEmail);
    SetCell(FIELD_TO, column, values.To);
    SetCell(FIELD_SUBJECT, column, values.Subject);
    SetCell(FIELD_RECEIVED, column, DateText(values.Received));
    SetCell(FIELD_CREATED, column, DateText(values.Created));
    SetCell(FIELD_SIZE, column, QStringLiteral("%1 bytes").arg(values.Size));
    SetCell(FIELD_ATTACHMENTS, column,
            values.Attachments.isEmpty() ? QStringLiteral("none")
                                         : values.Attachments.join(QLatin1Char('\n')));
    SetCell(FIELD_BODY, column, values.BodyStart.trimmed());
    SetOpen(side, values);
}

void CCompareView::SetCell(int row, int column, const QString& text)
{
    QTableWidgetItem* cell = m_table->item(row, column);
    cell->setText(text);
    // A text of 60 characters gets no tooltip; from 61 on the whole text is in it, as the column
    // may cut it off.
    cell->setToolTip(text.size() > 60 ? text : QString());
}

void CCompareView::SetOpen(ESide side, const ST_COMPARE_SIDE& values)
{
    QPushButton* button = OpenButton(side);
    QString& url = m_urls[side];
    // The stored URL decides everything about opening: the button is enabled exactly when it is
    // not empty, and Open and OpenUrl use the same string.
    url = values.Found && !values.File.isEmpty() ? QUrl::fromLocalFile(values.File).toString() : QString();
    button->setEnabled(!url.isEmpty());
    // Separates a mail that was read but has no file, which gets an explanation, from a missing
    // mail, which gets no tooltip.
    if (values.Found && values.File.isEmpty())
        button->setToolTip(QStringLiteral("This mail is kept on a mail server, not in a file of its own: "
                                          "open it in your mail program."));
    else
        button->setToolTip(url.isEmpty() ? QString() : QStringLiteral("Open this mail in your mail viewer"));
}

QString CCompareView::OpenUrl(ESide side) const
{
    return m_urls[side];
}

void CCompareView::Open(ESide side)
{
    if (!m_urls[side].isEmpty())
        CUiService::Instance().OpenWithSystem(m_urls[side]);
}
