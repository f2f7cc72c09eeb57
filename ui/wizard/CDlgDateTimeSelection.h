#pragma once

#include "base/COleDateTime.h"

#include <QDialog>

class QDateEdit;

// "Date range selection": a start and an end date picked for one manual range of the date page.
class CDlgDateTimeSelection : public QDialog
{
    Q_OBJECT

public:
    // Both pickers start at today's date.
    explicit CDlgDateTimeSelection(QWidget* parent = nullptr);

    // OK: refuses a start later than the end and stays open; otherwise closes with Accepted.
    void accept() override;

    // The picked values, read when OK was pressed.
    const COleDateTime& GetStartDate() const { return m_start; }
    const COleDateTime& GetEndDate() const { return m_end; }

private:
    QDateEdit* m_startPicker;
    QDateEdit* m_endPicker;
    COleDateTime m_start{0.0};
    COleDateTime m_end{0.0};
};
