#pragma once

#include "ui/wizard/CWizardPage.h"

class QLineEdit;

// The naming page, first in the sheet: the task's name and description.
class CDlgWizard1Page : public CWizardPage
{
    Q_OBJECT

public:
    explicit CDlgWizard1Page(CTaskInfo& task, QWidget* parent = nullptr);

    // Next: runs the checks in their order; the first that fails is shown and keeps the wizard here,
    // otherwise the name and description go into the task.
    bool validatePage() override;

private:
    QLineEdit* m_name;
    QLineEdit* m_description;
};
