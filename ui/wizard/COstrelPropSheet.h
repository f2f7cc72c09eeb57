#pragma once

#include <QString>
#include <QStringList>
#include <QWizard>

class CTaskInfo;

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

    // Help (F1, the Help button): opens the help file "Quorvel.html" found first in the help folders;
    // tells the user, naming the file, when none has it.
    void OnHelp();

    // The folders the help file is looked for in, in order: the working folder when the wizard was
    // made, then the installed data folders.
    const QStringList& HelpFolders() const { return m_helpFolders; }
    void SetHelpFolders(const QStringList& folders) { m_helpFolders = folders; }

    // The help file of the first help folder that has one, or an empty text.
    QString FindHelpFile() const;

private:
    void OnCurrentIdChanged(int id);

    QStringList m_helpFolders;
};
