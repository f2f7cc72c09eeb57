#pragma once

#include "ui/wizard/CWizardPage.h"

class QPlainTextEdit;

// The summary page, last in the sheet: the task as the earlier pages left it, read-only.
class CDlgWizard6Page : public CWizardPage
{
    Q_OBJECT

public:
    explicit CDlgWizard6Page(CTaskInfo& task, QWidget* parent = nullptr);

    // Rebuilds the summary from the task object.
    void OnSetActive() override;

    // The text shown, lines ended by LF.
    QString SummaryText() const;

private:
    QPlainTextEdit* m_summary;
};
