/*
 * Offers six exclusive actions and stores the chosen one as a code from 1 to 6. A button's place
 * in m_actions is its code minus one, and the constructor, OnActionChanged and validatePage all
 * rely on that. Only copy and move use a folder name, each from its own edit, which is enabled
 * while its action is chosen.
 */
#include "ui/wizard/CDlgWizard4Page.h"

#include "tasks/CTaskChecks.h"
#include "tasks/CTaskInfo.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QRadioButton>

#include <tuple>

namespace
{
// These are action codes, so subtract 1 to index m_actions.
constexpr int kCopyToFolder = 5;
constexpr int kMoveToFolder = 6;
} // namespace

CDlgWizard4Page::CDlgWizard4Page(CTaskInfo& task, QWidget* parent)
    : CWizardPage(task, QStringLiteral("Action on duplicates"),
                  QStringLiteral("Choose what happens to every duplicate found. The first copy of each mail "
                                 "always stays untouched."),
                  QStringLiteral("header-action"), parent),
      m_copyFolder(new QLineEdit), m_moveFolder(new QLineEdit),
      m_makeSubFolder(new QCheckBox(QStringLiteral("Make sub folder in sub folder")))
{
    // The two arrays run in parallel, and position i gets code i + 1. Reordering the entries
    // changes the codes stored in the task.
    const char* const kTexts[] = {"Delete permanently", "Mark as expire", "Move to deleted folder",
                                  "Put flag",           "Copy to folder", "Move to folder"};
    const char* const kNames[] = {"deletePermanently", "markAsExpire", "moveToDeleted",
                                  "putFlag",           "copyToFolder", "moveToFolder"};
    QButtonGroup* group = new QButtonGroup(this);
    for (int i = 0; i < 6; ++i)
    {
        QRadioButton* radio = new QRadioButton(QLatin1String(kTexts[i]));
        radio->setObjectName(QLatin1String(kNames[i]));
        group->addButton(radio, i + 1);
        m_actions.append(radio);
        // One change of action runs the slot twice, for the button going off and the one going on.
        // The slot only reads the current states, so the repeat does no harm.
        connect(radio, &QRadioButton::toggled, this, &CDlgWizard4Page::OnActionChanged);
    }
    m_copyFolder->setObjectName(QStringLiteral("copyFolder"));
    m_moveFolder->setObjectName(QStringLiteral("moveFolder"));
    m_copyFolder->setMinimumWidth(220);
    m_moveFolder->setMinimumWidth(220);
    m_copyFolder->setPlaceholderText(QStringLiteral("Folder name, e.g. Duplicates"));
    m_moveFolder->setPlaceholderText(QStringLiteral("Folder name, e.g. Duplicates"));
    m_makeSubFolder->setObjectName(QStringLiteral("makeSubFolder"));
    // The design keeps this option on the page but never offers it.
    m_makeSubFolder->hide();

    QGridLayout* grid = new QGridLayout(this);
    grid->setContentsMargins(40, 8, 40, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // Each button sits in the row of its index, which puts the copy and move edits, in rows 4 and
    // 5, beside their buttons.
    for (int i = 0; i < 6; ++i)
        grid->addWidget(m_actions.at(i), i, 0);
    grid->addWidget(m_copyFolder, 4, 1);
    grid->addWidget(m_moveFolder, 5, 1);
    grid->addWidget(m_makeSubFolder, 6, 0, 1, 2);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(7, 1);

    // With one button checked from the start and the group exclusive, validatePage finds exactly
    // one action.
    m_actions.first()->setChecked(true);
    OnActionChanged();
}

void CDlgWizard4Page::OnActionChanged()
{
    // A disabled edit keeps its text; it is only ignored.
    const bool copy = m_actions.at(kCopyToFolder - 1)->isChecked();
    const bool move = m_actions.at(kMoveToFolder - 1)->isChecked();
    m_copyFolder->setEnabled(copy);
    m_moveFolder->setEnabled(move);
    m_makeSubFolder->setEnabled(copy || move);
}

bool CDlgWizard4Page::validatePage()
{
    // Stays empty for codes 1 to 4. For copy or move, TargetFolder gets its address and returns a
    // refusal text, empty when the name is accepted. A refusal leaves the task's action unchanged.
    QString folder;
    for (const auto& [action, copy, edit] :
         {std::tuple{kCopyToFolder, true, m_copyFolder}, std::tuple{kMoveToFolder, false, m_moveFolder}})
    {
        if (!m_actions.at(action - 1)->isChecked())
            continue;
        const QString refusal = TaskChecks::TargetFolder(edit->text(), copy, &folder);
        if (!refusal.isEmpty())
        {
            ShowMessage(refusal);
            return false;
        }
    }
    // The position becomes the code: "Move to folder" at index 5 gives 6.
    int code = 0;
    for (int i = 0; i < m_actions.size(); ++i)
    {
        if (m_actions.at(i)->isChecked())
            code = i + 1;
    }
    m_task.Action.ImplementOption = code;
    m_task.Action.ImplementSubFolder = folder;
    m_task.Action.MakeSubFolder = m_makeSubFolder->isChecked() ? 1 : 0;
    return true;
}
