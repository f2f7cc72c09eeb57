/*
 * Shows two date pickers and, on OK, copies their dates into the members that the getters return,
 * then closes only if the range check has no objection. The getters give the 0.0 start values
 * until OK is pressed for the first time.
 */
#include "ui/wizard/CDlgDateTimeSelection.h"

#include "base/CClock.h"
#include "base/CUiService.h"
#include "tasks/CTaskChecks.h"

#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// Created without a parent; adding it to the form, whose layout is installed on the dialog, gives
// it its owner.
QDateEdit* Picker(const QString& name)
{
    QDateEdit* picker = new QDateEdit(CClock::Now().date());
    picker->setObjectName(name);
    picker->setCalendarPopup(true);
    // The form the task file keeps, whatever the user's locale.
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    picker->setMinimumWidth(150);
    return picker;
}
} // namespace

CDlgDateTimeSelection::CDlgDateTimeSelection(QWidget* parent)
    : QDialog(parent), m_startPicker(Picker(QStringLiteral("startDate"))),
      m_endPicker(Picker(QStringLiteral("endDate")))
{
    setObjectName(QStringLiteral("dateRangeSelection"));
    setWindowTitle(QStringLiteral("Date range selection"));

    QFormLayout* form = new QFormLayout;
    form->setHorizontalSpacing(16);
    form->addRow(QStringLiteral("Start Date:"), m_startPicker);
    form->addRow(QStringLiteral("End Date:"), m_endPicker);

    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgDateTimeSelection::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgDateTimeSelection::reject);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(14);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Has to come last, since the size hint counts only what is already in the layout.
    setFixedSize(sizeHint());
}

void CDlgDateTimeSelection::accept()
{
    // Stored before the check, so after a refusal the getters return the refused range. A caller
    // should read them only when the dialog ended with Accepted.
    m_start = COleDateTime::FromDate(m_startPicker->date());
    m_end = COleDateTime::FromDate(m_endPicker->date());
    const QString refusal = TaskChecks::DateRange(m_startPicker->date(), m_endPicker->date());
    if (!refusal.isEmpty())
    {
        CUiService::Instance().MessageBox(refusal, CUiService::BUTTONS_OK, CUiService::ICON_WARNING);
        return;
    }
    QDialog::accept();
}
