#pragma once

#include <QDialog>

class CTaskInfo;
class CTaskLibrary;
class IRunHost;
class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

// The program's main window: the saved tasks of the task library, the summary of the selected task,
// and the commands on tasks (add, remove, import, export, run), help, the web page and the about box.
class CQuorvelPstToolsDlg : public QDialog
{
    Q_OBJECT

public:
    // A main window over the host's task object and runs.
    explicit CQuorvelPstToolsDlg(IRunHost& host, QWidget* parent = nullptr);

    // The folder whose TaskInfo/ is the task library.
    QString ProgramFolder() const { return m_programFolder; }

    // The folder the help guide is looked up in first: the current folder when the window opened.
    QString WorkingFolder() const { return m_workingFolder; }

    // The library name of the selected row, or an empty text when no row is selected.
    QString SelectedTaskName() const;

public Q_SLOTS:
    // Rebuilds the list from the task library.
    void FillTaskList();

    // Reloads the selected task into the application's task object and shows its summary.
    void OnClickTaskList();

    // Runs the task creation wizard and saves the new task on Finish.
    void OnAddTask();

    // Asks, then deletes the selected task's file.
    void OnRemoveTask();

    // Copies a task file the user picks into the library.
    void ImportTask();

    // Copies the selected task's file into a folder the user picks.
    void OnExportTask();

    // Runs the selected task in the run window.
    void OnRunSelectedTask();

    // Runs the selected task without changing any mail.
    void OnPreviewSelectedTask();

    // Opens the help guide.
    void OnHelpFile();

    // Opens the product's web page.
    void OnSoftwareHomepage();

    // Shows the about box.
    void OnAbout();

    // Shows the mail stores of the profile.
    void OnMailStores();

    // Shows the runs that changed mail, where one can be undone.
    void OnHistory();
    void OnPreferences();

    // Saves the application's task object as a new task of the library, refills the list and tells
    // the user whether it was saved; true when it was.
    bool SaveNewTask();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Escape and other routes that reject a dialog never close the main window.
    void reject() override;

private:
    void OnFirstFill();
    void RunSelected(bool previewOnly);
    int SelectedRow() const;
    void ShowText(const QString& text);
    QAction* AddAction(QMenu* menu, const QString& text, const QString& name,
                       void (CQuorvelPstToolsDlg::*slot)());

    QString m_programFolder;
    QString m_workingFolder;
    bool m_firstFillPosted = false;
    QTableWidget* m_taskList = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_runButton = nullptr;
    QTimer* m_hoverTimer = nullptr;
    int m_hoverRow = -1;

    // The host's task object.
    CTaskInfo& Task() const;
    // The library of the task object's program folder.
    CTaskLibrary Library() const;
    IRunHost& m_host;
};
