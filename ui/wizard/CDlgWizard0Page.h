#pragma once

#include "ui/wizard/CWizardPage.h"

class QRadioButton;

// The mode page, second in the sheet: each folder by itself (standard) or across all folders (advance).
class CDlgWizard0Page : public CWizardPage
{
    Q_OBJECT

public:
    explicit CDlgWizard0Page(CTaskInfo& task, QWidget* parent = nullptr);

    // Next: FolderCollection becomes 1 for standard mode, 0 for advance mode.
    bool validatePage() override;

private:
    QRadioButton* m_standard;
    QRadioButton* m_advance;
};
