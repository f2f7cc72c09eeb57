#pragma once

#include "engine/IRunReporter.h"
#include "ui/run/CCompareReader.h"

#include <QWidget>

#include <atomic>

class CTaskInfo;
class QLabel;
class QPushButton;
class QTableWidget;
class QThread;

// The compare view of the run window: a duplicate beside the copy it duplicates, field by field
// (sender, receivers, subject, dates, size, attachments, header, the start of the body), each field
// the task compares marked with whether the two agree, and the task's verdict as `explain` gives it.
// The mails are read on a thread of the view's own, one read per row shown; a mail gone since the run
// is said to be gone in its column. "Open" hands a mail's file to the system's mail viewer; a mail
// with no file of its own (on an IMAP server) offers nothing to open.
class CCompareView : public QWidget
{
    Q_OBJECT

public:
    // The rows of the table, top to bottom.
    enum EField
    {
        FIELD_SENDER_NAME,
        FIELD_SENDER_EMAIL,
        FIELD_TO,
        FIELD_SUBJECT,
        FIELD_RECEIVED,
        FIELD_CREATED,
        FIELD_SIZE,
        FIELD_ATTACHMENTS,
        FIELD_HEADER,
        FIELD_BODY,
        FIELD_COUNT
    };

    // The columns of the table.
    enum EColumn
    {
        COL_FIELD,
        COL_DUPLICATE,
        COL_KEPT,
        COL_MARK,
        COL_COUNT
    };

    enum ESide
    {
        SIDE_DUPLICATE,
        SIDE_KEPT
    };

    // The texts of the mark column.
    static QString AgreeText();
    static QString DifferText();
    static QString NotComparedText();

    explicit CCompareView(QWidget* parent = nullptr);
    ~CCompareView() override;

    // Shows a result row: reads its duplicate and kept copy, and judges them by task's criteria and
    // period. A later call replaces what an earlier one still reads.
    void ShowRow(const ST_RESULT_ROW& row, const CTaskInfo& task);

    // Shows nothing.
    void Clear();

    // True from ShowRow until the mails of the last row asked for are shown.
    bool IsReading() const { return m_reading; }

    // What the view shows, once read.
    const ST_COMPARISON& Comparison() const { return m_shown; }

    // The URL that a side's Open button hands to the system; empty while it offers nothing.
    QString OpenUrl(ESide side) const;

    QTableWidget* Table() const { return m_table; }
    QLabel* VerdictLabel() const { return m_verdict; }
    QPushButton* OpenButton(ESide side) const
    {
        return side == SIDE_DUPLICATE ? m_openDuplicate : m_openKept;
    }

private:
    void OnRead(quint64 request, const ST_COMPARISON& comparison);
    void Fill(const ST_COMPARISON& comparison);
    void FillSide(ESide side, const ST_COMPARE_SIDE& values);
    void SetCell(int row, int column, const QString& text);
    void SetOpen(ESide side, const ST_COMPARE_SIDE& values);
    void Open(ESide side);

    QLabel* m_duplicateCaption = nullptr;
    QLabel* m_keptCaption = nullptr;
    QPushButton* m_openDuplicate = nullptr;
    QPushButton* m_openKept = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_verdict = nullptr;

    ST_RESULT_ROW m_row;
    ST_COMPARISON m_shown;
    QString m_urls[2];
    bool m_reading = false;

    QThread* m_thread = nullptr;
    CCompareReader* m_reader = nullptr; // lives on m_thread
    std::atomic<quint64> m_latest{0};   // the last read asked for; older ones are skipped
};
