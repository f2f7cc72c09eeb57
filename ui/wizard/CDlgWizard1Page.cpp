/*
 * Collects the task's name and description and passes them to the task once TaskChecks raises no
 * objection. The line edits set no length limit, so whatever was typed is judged only when Next is
 * pressed.
 */
#include "ui/wizard/CDlgWizard1Page.h"

#include "tasks/CTaskChecks.h"
#include "tasks/CTaskInfo.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace
{
// Uses the disabled text colour, made darker so that it stays readable: darker(130) divides the
// brightness by 1.3, so 130 becomes 100. Changing a copy of the palette touches this label alone.
QLabel* Hint(const QString& text)
{
    QLabel* label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     palette.color(QPalette::Disabled, QPalette::WindowText).darker(130));
    label->setPalette(palette);
    return label;
}
} // namespace

CDlgWizard1Page::CDlgWizard1Page(CTaskInfo& task, QWidget* parent)
    : CWizardPage(task, QStringLiteral("Task name and description"),
                  QStringLiteral("Give the task a name and a description by which you will know it later."),
                  QStringLiteral("header-name"), parent),
      m_name(new QLineEdit), m_description(new QLineEdit)
{
    m_name->setObjectName(QStringLiteral("taskName"));
    m_description->setObjectName(QStringLiteral("taskDescription"));
    m_name->setMinimumWidth(220);
    m_description->setMinimumWidth(420);

    QLabel* nameLabel = new QLabel(QStringLiteral("*Task Name:"));
    nameLabel->setBuddy(m_name);
    QLabel* descriptionLabel = new QLabel(QStringLiteral("*Task Description:"));
    descriptionLabel->setBuddy(m_description);

    QGridLayout* grid = new QGridLayout(this);
    grid->setContentsMargins(40, 24, 24, 8);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(4);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1, Qt::AlignLeft);
    grid->addWidget(Hint(QStringLiteral(
                        "Enter a task name. For example: Mark all duplicate emails (maximum 20 characters)")),
                    1, 1);
    // Row 2 holds no widget; its minimum height separates the name block from the description
    // block.
    grid->setRowMinimumHeight(2, 14);
    grid->addWidget(descriptionLabel, 3, 0);
    grid->addWidget(m_description, 3, 1);
    grid->addWidget(Hint(QStringLiteral("Enter task description (maximum 100 characters)")), 4, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);
}

bool CDlgWizard1Page::validatePage()
{
    // Taken exactly as typed: a name may end with blanks, and they are kept.
    const QString name = m_name->text();
    const QString description = m_description->text();
    // The program folder goes along because the check takes it together with the name and
    // description. An empty answer means accepted.
    const QString refusal = TaskChecks::NameAndDescription(m_task.ProgramFolder, name, description);
    if (!refusal.isEmpty())
    {
        ShowMessage(refusal);
        return false;
    }
    // Reached only after the check, so a refused entry leaves the task's earlier name and
    // description in place.
    m_task.SetNameAndDescription(name, description);
    return true;
}
