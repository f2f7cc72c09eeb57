#pragma once

#include "ui/wizard/CWizardPage.h"

class QComboBox;
class QPushButton;
class QRadioButton;
class QTableWidget;

// The date page, fourth in the sheet: a predefined period counted back from the day of the run, or a
// list of manual date ranges.
class CDlgWizard3Page : public CWizardPage
{
    Q_OBJECT

public:
    explicit CDlgWizard3Page(CTaskInfo& task, QWidget* parent = nullptr);

    // Next: refuses manual mode without a range; stores the mode, the period's position (in both
    // modes) and, in manual mode, the ranges top to bottom.
    bool validatePage() override;

private:
    // Adds a range at the top of the list unless the same range is listed already.
    void AddRange(const QString& start, const QString& end);
    void OnModeChanged();
    void OnAdd();
    void OnRemove();

    QRadioButton* m_predefined;
    QRadioButton* m_manual;
    QComboBox* m_period;
    QTableWidget* m_ranges;
    QPushButton* m_add;
    QPushButton* m_remove;
};
