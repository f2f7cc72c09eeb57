#pragma once

#include "ui/wizard/CWizardPage.h"

#include <QList>

class QCheckBox;
class QLineEdit;
class QRadioButton;

// The action page, fifth in the sheet: what the run does with every duplicate, and for copy and move
// the folder the duplicates go to.
class CDlgWizard4Page : public CWizardPage
{
    Q_OBJECT

public:
    explicit CDlgWizard4Page(CTaskInfo& task, QWidget* parent = nullptr);

    // Next: refuses copy or move without a usable folder name; stores the action code, the folder name
    // (ending in "\", empty for codes 1 to 4) and the make-sub-folder option.
    bool validatePage() override;

private:
    void OnActionChanged();

    QList<QRadioButton*> m_actions; // codes 1 to 6 in order
    QLineEdit* m_copyFolder;
    QLineEdit* m_moveFolder;
    QCheckBox* m_makeSubFolder;
};
