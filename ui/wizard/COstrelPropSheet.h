#pragma once

#include <QString>
#include <QWizard>

class CTaskInfo;
class CWizardPage;

// The task creation wizard: seven pages that each write their part of the task into the task object
// when the user leaves them with Next. exec() returns QDialog::Accepted only for Finish; the task
// object then holds every member of the new task and the caller saves it. Every other way out asks
// "Do you really want to close the task creation wizard?" first and saves nothing.
class COstrelPropSheet : public QWizard
{
    Q_OBJECT

public:
    // The page ids, in sheet order.
    enum EPage
    {
        PAGE_NAME,
        PAGE_MODE,
        PAGE_FOLDERS,
        PAGE_DATES,
        PAGE_ACTION,
        PAGE_CRITERIA,
        PAGE_SUMMARY,
    };

    explicit COstrelPropSheet(CTaskInfo& task, QWidget* parent = nullptr);
    ~COstrelPropSheet() override;

    // Asks the close question; on Yes ends the wizard as cancelled.
    void reject() override;

    // Opens the help file "Quorvel.html" from the working folder captured when the wizard was made,
    // else from the installed data folder; tells the user when neither has it.
    void OnHelp();

    // The help file the help command opens: the working folder's copy, else the installed one; empty
    // when there is none.
    QString FindHelpFile() const;

    // The folder captured at construction where the help file is looked for first; ends in "/".
    const QString& HelpFolder() const { return m_helpFolder; }

private:
    void OnCurrentIdChanged(int id);

    QString m_helpFolder;
};
