/*
 * Offers two search modes as radio buttons and writes the choice into the shared task when the
 * user presses Next. The page starts on standard mode without looking at the task's present value.
 */
#include "ui/wizard/CDlgWizard0Page.h"

#include "tasks/CTaskInfo.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

CDlgWizard0Page::CDlgWizard0Page(CTaskInfo& task, QWidget* parent)
    : CWizardPage(
          task, QStringLiteral("Search mode"),
          QStringLiteral("Choose whether duplicates are looked for inside each folder or across all the "
                         "folders you select."),
          QStringLiteral("header-mode"), parent),
      m_standard(new QRadioButton(
          QStringLiteral("Standard Mode (This mode will search for a duplicate item in the same folder)"))),
      m_advance(new QRadioButton(
          QStringLiteral("Advance Mode (This mode will search for duplicate items in all selected folders)")))
{
    m_standard->setObjectName(QStringLiteral("standardMode"));
    m_advance->setObjectName(QStringLiteral("advanceMode"));
    m_standard->setChecked(true);

    QGroupBox* group = new QGroupBox;
    QVBoxLayout* inner = new QVBoxLayout(group);
    inner->setContentsMargins(20, 16, 20, 16);
    inner->setSpacing(14);
    // Radio buttons exclude each other only among siblings; the group box becomes the parent of
    // both, so exactly one is checked and testing m_standard alone is enough in validatePage.
    inner->addWidget(m_standard);
    inner->addWidget(m_advance);

    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 28, 40, 8);
    outer->addWidget(group);
    outer->addStretch(1);
}

bool CDlgWizard0Page::validatePage()
{
    m_task.FolderCollection = m_standard->isChecked() ? 1 : 0;
    return true;
}
