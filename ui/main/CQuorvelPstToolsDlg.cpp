/*
 * Lists the saved tasks in a table and turns buttons, menu entries, keys and pointer movement into
 * operations on the task library and the run host. The host owns the one task object; a click, a
 * key release or a run request reloads it by the selected row's name, and the wizard fills the
 * same object for a new task. The library object is built afresh for each use from that task
 * object's program folder, so the folder has to be set first. Adding, removing and importing end
 * in a refill of the table. Questions, messages and choosers go through CUiService.
 */
#include "ui/main/CQuorvelPstToolsDlg.h"

#include "base/CFileWrite.h"
#include "base/CUiService.h"
#include "run/IRunHost.h"
#include "tasks/CTaskInfo.h"
#include "tasks/CTaskLibrary.h"
#include "ui/controls/CAboutDlggg.h"
#include "ui/controls/CHelpFile.h"
#include "ui/controls/CResources.h"
#include "ui/main/CDlgHistory.h"
#include "ui/main/CDlgMailStores.h"
#include "ui/main/CDlgPreferences.h"
#include "ui/run/CDlgRunTask.h"

#if __has_include("ui/wizard/COstrelPropSheet.h")
#include "ui/wizard/COstrelPropSheet.h"
// Defined as 0 or 1 in both branches, so OnAddTask can test it with #if. Without the wizard header
// the program still builds, and Add Task answers with a warning.
#define QUORVEL_HAVE_WIZARD 1
#else
#define QUORVEL_HAVE_WIZARD 0
#endif

#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
// How long the pointer rests on a row before the row is selected.
constexpr int kHoverSelectMs = 400;

const QColor kBannerBack(0x2B, 0x6C, 0xB0);

// Offers only an OK button, so there is no answer for the caller to look at.
void Say(const QString& text, CUiService::EIcon icon = CUiService::ICON_INFORMATION)
{
    CUiService::Instance().MessageBox(text, CUiService::BUTTONS_OK, icon);
}

// The text mixes CR LF and bare LF line ends; CWidgetUiService turns the pairs into LF before it
// shows them.
QString FirstUseHelp()
{
    return QStringLiteral(
        "Please follow these steps:\r\n\r\nAdd Task:\nGive a name and description to the task.( it will help "
        "you to "
        "identify the task later )\r\n\r\nCriteria :\nFollow the task creation wizard and specify the "
        "mode,duplicate comparison criteria and the action you want to take on duplicate items.\r\n\r\nRun "
        "Selected  Task:\nPerform the specified action on duplicate items.");
}

QPushButton* MakeButton(QWidget* parent, const QString& text, const QString& icon, const QString& tip,
                        const QString& name)
{
    auto* button = new QPushButton(CResources::Icon(icon), text, parent);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tip);
    button->setObjectName(name);
    // In a QDialog a push button is auto-default unless told otherwise, and would then take Enter
    // while it has the focus. Turning this off leaves Enter to the default button, which the
    // constructor makes the Run button.
    button->setAutoDefault(false);
    return button;
}
} // namespace

CQuorvelPstToolsDlg::CQuorvelPstToolsDlg(IRunHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvel"));
    setWindowIcon(CResources::AppIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    // Read once, so a later change of the current folder does not move the help lookup. The slash
    // is added only when missing: "/home/u" becomes "/home/u/", while the root "/" stays as it is.
    m_workingFolder = QDir::currentPath();
    if (!m_workingFolder.endsWith(QLatin1Char('/')))
        m_workingFolder += QLatin1Char('/');

    auto* layout = new QVBoxLayout(this);
    // The outer layout has no margins, so the banner reaches the window's edges; the grid below it
    // brings its own.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    AddAction(file, QStringLiteral("&Add Task"), QStringLiteral("addTaskAction"),
              &CQuorvelPstToolsDlg::OnAddTask);
    AddAction(file, QStringLiteral("&Remove Task"), QStringLiteral("removeTaskAction"),
              &CQuorvelPstToolsDlg::OnRemoveTask);
    AddAction(file, QStringLiteral("&Import Task"), QStringLiteral("importTaskAction"),
              &CQuorvelPstToolsDlg::ImportTask);
    AddAction(file, QStringLiteral("&Export Task"), QStringLiteral("exportTaskAction"),
              &CQuorvelPstToolsDlg::OnExportTask);
    file->addSeparator();
    AddAction(file, QStringLiteral("Pre&view Selected Task"), QStringLiteral("previewTaskAction"),
              &CQuorvelPstToolsDlg::OnPreviewSelectedTask);
    AddAction(file, QStringLiteral("&Mail Stores..."), QStringLiteral("mailStoresAction"),
              &CQuorvelPstToolsDlg::OnMailStores);
    AddAction(file, QStringLiteral("&History..."), QStringLiteral("historyAction"),
              &CQuorvelPstToolsDlg::OnHistory);
    AddAction(file, QStringLiteral("&Preferences..."), QStringLiteral("preferencesAction"),
              &CQuorvelPstToolsDlg::OnPreferences);
    file->addSeparator();
    QAction* close = file->addAction(QStringLiteral("&Close"));
    close->setObjectName(QStringLiteral("closeAction"));
    // Goes through close() and therefore closeEvent, so the menu entry asks the same question as
    // the title bar's button.
    connect(close, &QAction::triggered, this, &QWidget::close);
    QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
    QAction* helpFile = AddAction(help, QStringLiteral("&Help"), QStringLiteral("helpAction"),
                                  &CQuorvelPstToolsDlg::OnHelpFile);
    helpFile->setShortcut(QKeySequence::HelpContents);
    // The action belongs to the window as well as to the menu, which ties its shortcut to the
    // window itself.
    addAction(helpFile);
    AddAction(help, QStringLiteral("&Software homepage"), QStringLiteral("homepageAction"),
              &CQuorvelPstToolsDlg::OnSoftwareHomepage);
    AddAction(help, QStringLiteral("&About"), QStringLiteral("aboutAction"), &CQuorvelPstToolsDlg::OnAbout);
    layout->setMenuBar(menuBar);

    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setPixmap(CResources::Picture(QStringLiteral("banner-main")));
    banner->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A label does not paint its palette's Window colour by itself. Without this the space to the
    // right of the left-aligned picture would not get the banner colour.
    banner->setAutoFillBackground(true);
    QPalette bannerPalette = banner->palette();
    bannerPalette.setColor(QPalette::Window, kBannerBack);
    banner->setPalette(bannerPalette);
    layout->addWidget(banner);

    // Two columns: row 0 holds the list label, row 1 the table and the button column, row 2 the
    // summary label, row 3 the summary and row 4 the Run button. Rows 2 to 4 span both columns.
    auto* body = new QGridLayout;
    body->setContentsMargins(12, 10, 12, 12);
    body->setHorizontalSpacing(10);
    body->setVerticalSpacing(6);
    layout->addLayout(body, 1);

    auto* listLabel = new QLabel(QStringLiteral("&Saved tasks:"), this);
    body->addWidget(listLabel, 0, 0);

    m_taskList = new QTableWidget(0, 2, this);
    m_taskList->setObjectName(QStringLiteral("taskList"));
    m_taskList->setHorizontalHeaderLabels({QStringLiteral("Task Name"), QStringLiteral("Description")});
    m_taskList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_taskList->horizontalHeader()->setHighlightSections(false);
    m_taskList->setColumnWidth(0, 200);
    m_taskList->horizontalHeader()->setStretchLastSection(true);
    m_taskList->verticalHeader()->hide();
    // Row height follows the font: a font 15 pixels high gives rows of 23.
    m_taskList->verticalHeader()->setDefaultSectionSize(m_taskList->fontMetrics().height() + 8);
    m_taskList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_taskList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_taskList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_taskList->setShowGrid(true);
    m_taskList->setWordWrap(false);
    // Tab then leaves the table for the next control instead of stepping from cell to cell.
    m_taskList->setTabKeyNavigation(false);
    // Without tracking, move events arrive only while a mouse button is held, and hover selection
    // would not work.
    m_taskList->setMouseTracking(true);
    m_taskList->setMinimumSize(520, 170);
    // Two filters are needed because key events go to the table itself, while mouse events go to
    // its viewport. eventFilter tells them apart by the watched object.
    m_taskList->installEventFilter(this);
    m_taskList->viewport()->installEventFilter(this);
    // The mnemonic in the label's text works only through a buddy: Alt+S puts the focus into the
    // table.
    listLabel->setBuddy(m_taskList);
    body->addWidget(m_taskList, 1, 0);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    m_addButton = MakeButton(this, QStringLiteral("&Add Task"), QStringLiteral("add-task"),
                             QStringLiteral("Create a new task"), QStringLiteral("addTaskButton"));
    m_removeButton = MakeButton(this, QStringLiteral("R&emove Task"), QStringLiteral("remove-task"),
                                QStringLiteral("Remove selected task"), QStringLiteral("removeTaskButton"));
    m_importButton = MakeButton(this, QStringLiteral("&Import Task"), QStringLiteral("import-task"),
                                QStringLiteral("Import task"), QStringLiteral("importTaskButton"));
    m_exportButton = MakeButton(this, QStringLiteral("&Export Task"), QStringLiteral("export-task"),
                                QStringLiteral("Export task"), QStringLiteral("exportTaskButton"));
    for (QPushButton* button : {m_addButton, m_removeButton, m_importButton, m_exportButton})
        button->setMinimumWidth(132);
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_removeButton);
    buttons->addSpacing(16);
    buttons->addWidget(m_importButton);
    buttons->addWidget(m_exportButton);
    buttons->addStretch(1);
    body->addLayout(buttons, 1, 1);

    auto* summaryLabel = new QLabel(QStringLiteral("Summary of the selected task:"), this);
    body->addWidget(summaryLabel, 2, 0, 1, 2);
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QStringLiteral("descriptionPane"));
    m_description->setReadOnly(true);
    m_description->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_description->setMinimumHeight(150);
    summaryLabel->setBuddy(m_description);
    body->addWidget(m_description, 3, 0, 1, 2);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_runButton = MakeButton(this, QStringLiteral("&Run Selected Task"), QStringLiteral("run-task"),
                             QStringLiteral("Run selected task to remove the duplicates"),
                             QStringLiteral("runTaskButton"));
    // Reverses what MakeButton set, for this button alone. Enter then runs the selected task
    // unless the focused widget uses the key itself.
    m_runButton->setAutoDefault(true);
    m_runButton->setDefault(true);
    m_runButton->setMinimumWidth(170);
    bottom->addWidget(m_runButton);
    body->addLayout(bottom, 4, 0, 1, 2);

    connect(m_addButton, &QPushButton::clicked, this, &CQuorvelPstToolsDlg::OnAddTask);
    connect(m_removeButton, &QPushButton::clicked, this, &CQuorvelPstToolsDlg::OnRemoveTask);
    connect(m_importButton, &QPushButton::clicked, this, &CQuorvelPstToolsDlg::ImportTask);
    connect(m_exportButton, &QPushButton::clicked, this, &CQuorvelPstToolsDlg::OnExportTask);
    connect(m_runButton, &QPushButton::clicked, this, &CQuorvelPstToolsDlg::OnRunSelectedTask);

    // Hover selection: a row the pointer rests on becomes the selected row.
    m_hoverTimer = new QTimer(this);
    m_hoverTimer->setSingleShot(true);
    m_hoverTimer->setInterval(kHoverSelectMs);
    connect(m_hoverTimer, &QTimer::timeout, this,
            [this]
            {
                // The row is checked again because the list may have become shorter during the
                // wait. Only the selection moves here: the task object and the summary stay as
                // they are until a click, a key release or a run loads the row.
                if (m_hoverRow >= 0 && m_hoverRow < m_taskList->rowCount() && m_hoverRow != SelectedRow())
                    m_taskList->selectRow(m_hoverRow);
            });

    m_programFolder = CTaskLibrary::DefaultProgramFolder();
    // Library() reads this field at each call, so it must be set before the library folder is
    // created below and before the first fill.
    Task().ProgramFolder = m_programFolder;
    // A failure is seen later, when the list stays empty or a save fails.
    Library().EnsureLibraryFolder();

    // Keeps the window at the layout's size hint, so the user cannot resize it. The minimum sizes
    // given to the table, the summary and the buttons thus help to decide how large the window is.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The slot is a member function without parameters; Qt drops the checked flag that triggered
// carries. A handler that needs an argument cannot be attached this way, which is why running and
// previewing have a slot each in front of RunSelected.
QAction* CQuorvelPstToolsDlg::AddAction(QMenu* menu, const QString& text, const QString& name,
                                        void (CQuorvelPstToolsDlg::*slot)())
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void CQuorvelPstToolsDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The list is filled once the window has appeared, so that a slow library never delays it.
    if (!m_firstFillPosted)
    {
        // A window gets a show event each time it is shown again after being hidden. The flag
        // keeps the fill, and the first-use question with it, to a single time.
        m_firstFillPosted = true;
        QMetaObject::invokeMethod(this, &CQuorvelPstToolsDlg::OnFirstFill, Qt::QueuedConnection);
    }
}

// Runs from the event loop after the first show event. When the library yields no rows it explains
// the steps; OK goes straight on to adding a task, and Cancel leaves the empty list.
void CQuorvelPstToolsDlg::OnFirstFill()
{
    FillTaskList();
    if (m_taskList->rowCount() != 0)
        return;
    if (CUiService::Instance().MessageBox(FirstUseHelp(), CUiService::BUTTONS_OK_CANCEL,
                                          CUiService::ICON_INFORMATION) == CUiService::ANSWER_OK)
        OnAddTask();
}

// Rebuilds the table from nothing, so the selection is lost and the commands ask for a task again.
// Callers that change the library clear the summary too, since it would describe a row that is no
// longer selected.
void CQuorvelPstToolsDlg::FillTaskList()
{
    m_taskList->clearContents();
    m_taskList->setRowCount(0);
    const QList<ST_TASK_ROW> rows = Library().GetTaskListRows();
    m_taskList->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i)
    {
        auto* name = new QTableWidgetItem(rows.at(i).Name);
        // Cells do not wrap and cut off long text, so the tool tip is where the whole text can be
        // read.
        name->setToolTip(rows.at(i).Name);
        auto* description = new QTableWidgetItem(rows.at(i).Description);
        description->setToolTip(rows.at(i).Description);
        // The table takes ownership of the items; clearContents deletes them at the next refill.
        m_taskList->setItem(i, 0, name);
        m_taskList->setItem(i, 1, description);
    }
}

// Returns -1 when nothing is selected. Single selection of whole rows means the list holds one
// index at most, so taking the first loses nothing.
int CQuorvelPstToolsDlg::SelectedRow() const
{
    const QModelIndexList rows = m_taskList->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// The text in column 0 is the key by which the library finds a task, so it must stay exactly as
// the library gave it; the table is not editable for the user. An empty result means no selection
// to the callers, so a row with an empty name is treated the same way.
QString CQuorvelPstToolsDlg::SelectedTaskName() const
{
    const int row = SelectedRow();
    if (row < 0)
        return {};
    const QTableWidgetItem* item = m_taskList->item(row, 0);
    return item ? item->text() : QString();
}

void CQuorvelPstToolsDlg::ShowText(const QString& text)
{
    QString shown = text;
    // Only CR LF pairs change: "a\r\nb" becomes "a\nb", and a lone CR is left in place.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_description->setPlainText(shown);
}

void CQuorvelPstToolsDlg::OnClickTaskList()
{
    // The reset comes before the selection test, so with no row selected the task object does not
    // keep the task loaded before. The library used for the load is built after it, from the
    // ProgramFolder the task object then holds.
    Task().Reset();
    const QString name = SelectedTaskName();
    if (name.isEmpty())
        return;
    // The load fills the host's task object and passes the summary through the callback to
    // ShowText.
    Library().LoadTaskByName(name, Task(), [this](const QString& text) { ShowText(text); });
}

void CQuorvelPstToolsDlg::OnAddTask()
{
#if QUORVEL_HAVE_WIZARD
    // The wizard edits the host's task object directly, so SaveNewTask needs no argument. When it
    // is cancelled nothing is saved and the list stays as it was.
    COstrelPropSheet sheet(Task(), this);
    if (sheet.exec() != QDialog::Accepted)
        return;
    SaveNewTask();
#else
    Say(QStringLiteral("The task creation wizard is not available in this version of Quorvel."),
        CUiService::ICON_WARNING);
#endif
}

bool CQuorvelPstToolsDlg::SaveNewTask()
{
    const QString path = CTaskLibrary::SaveTask(Task(), Library().GetLibraryFolder());
    // Refilled before either message, so the list behind the box already shows the state of the
    // library. An empty path is the sign that saving failed.
    FillTaskList();
    if (path.isEmpty())
    {
        Say(QStringLiteral(
                "The new task could not be saved in the task library %1.\r\nPlease check that the folder "
                "exists and that you may write to it.")
                .arg(QDir::toNativeSeparators(Library().GetLibraryFolder())),
            CUiService::ICON_ERROR);
    }
    else
    {
        Say(QStringLiteral(
            "The new task has been created successfully. Select the task from list and click on Run "
            "Selected Task button."));
    }
    m_description->clear();
    return !path.isEmpty();
}

void CQuorvelPstToolsDlg::OnRemoveTask()
{
    const QString name = SelectedTaskName();
    if (name.isEmpty())
    {
        Say(QStringLiteral("Please select a task to remove."));
        return;
    }
    // The conditions below run in order and stop at the first that fails: the task exists, the
    // user says Yes, the removal fails. The error box therefore appears only after a removal that
    // was agreed to and tried.
    const CTaskLibrary library = Library();
    // Nothing is asked when no task has the name.
    if (library.TaskNameExists(name) &&
        CUiService::Instance().MessageBox(QStringLiteral("Do you want to remove the selected task?"),
                                          CUiService::BUTTONS_YES_NO,
                                          CUiService::ICON_QUESTION) == CUiService::ANSWER_YES &&
        library.RemoveTaskByName(name) == CTaskLibrary::REMOVE_FAILED)
        Say(QStringLiteral("The task could not be removed."), CUiService::ICON_ERROR);
    // Reached after a No as well, and when the task had already gone from the library; the refill
    // then drops the outdated row.
    m_description->clear();
    FillTaskList();
}

void CQuorvelPstToolsDlg::ImportTask()
{
    const QString file = CUiService::Instance().ChooseOpenFile(
        QStringLiteral("Open"), QStringLiteral("Configuration Files (*.DTSK)"));
    // An empty name means that the chooser was cancelled.
    if (file.isEmpty())
        return;
    QString message;
    // Every outcome except IMPORT_CANNOT_OPEN reaches the refill after the switch, which also
    // drops the selection and the summary.
    switch (CTaskLibrary::ImportTaskFile(file, Library().GetLibraryFolder(), &message))
    {
    case CTaskLibrary::IMPORT_CANNOT_OPEN:
        // Nothing was read, so the list has nothing new to show.
        Say(message, CUiService::ICON_ERROR);
        return;
    case CTaskLibrary::IMPORT_NOT_VALID:
        Say(QStringLiteral("File is not valid to import."), CUiService::ICON_WARNING);
        break;
    case CTaskLibrary::IMPORT_COPY_FAILED:
        Say(QStringLiteral("%1 could not be copied into the task library.")
                .arg(QDir::toNativeSeparators(file)),
            CUiService::ICON_ERROR);
        break;
    case CTaskLibrary::IMPORT_NAME_IN_USE:
    case CTaskLibrary::IMPORT_DONE:
        break;
    }
    FillTaskList();
    m_description->clear();
}

void CQuorvelPstToolsDlg::OnExportTask()
{
    const QString name = SelectedTaskName();
    if (name.isEmpty())
    {
        Say(QStringLiteral("Please select a task to export."));
        return;
    }
    const QString folder =
        CUiService::Instance().ChooseFolder(QStringLiteral("Select the location to save .DTSK file"));
    if (folder.isEmpty())
        return;
    // Tested before the copy, so that the user hears about the chosen place and not about a failed
    // write.
    if (CFileWrite::IsReadOnlyMedium(folder))
    {
        Say(QStringLiteral("Please appropriate path for saving HTNL file"), CUiService::ICON_WARNING);
        return;
    }
    // The table knows only names, so the file is looked up here. An empty path ends the export
    // before any copy is tried.
    const QString path = Library().FindTaskFile(name);
    if (path.isEmpty())
        return;
    if (!CTaskLibrary::ExportTaskFile(path, folder))
        Say(QStringLiteral("The task file could not be written into %1.")
                .arg(QDir::toNativeSeparators(folder)),
            CUiService::ICON_ERROR);
}

void CQuorvelPstToolsDlg::OnRunSelectedTask()
{
    RunSelected(false);
}

void CQuorvelPstToolsDlg::OnPreviewSelectedTask()
{
    RunSelected(true);
}

// Shared by running and previewing, which differ only in the flag given to the check and to the
// run window. The reload at the start matters because hover selection can have moved the row
// without loading its task.
void CQuorvelPstToolsDlg::RunSelected(bool previewOnly)
{
    // The task object holds the selected task as it is on disk at this moment.
    OnClickTaskList();
    const QString name = SelectedTaskName();
    if (name.isEmpty())
    {
        Say(QStringLiteral("Please select a task to run."));
        return;
    }
    // A task that cannot run is refused before its window opens and before any mail is touched.
    const QString refusal = m_host.CheckTaskBeforeRun(previewOnly);
    // An empty text means that the task may run; otherwise the text is the reason shown to the
    // user. The check gets no task as argument, so the host's task object has to be current before
    // it.
    if (!refusal.isEmpty())
    {
        Say(refusal);
        return;
    }
    CDlgRunTask run(m_host, this);
    run.SetTaskName(name);
    run.SetPreviewOnly(previewOnly);
    // Blocks until the run window closes. The window is modal, so clicks in the list cannot load
    // another task into the shared object during the run.
    run.exec();
}

void CQuorvelPstToolsDlg::OnHelpFile()
{
    CHelpFile::Open(CHelpFile::SearchFolders(m_workingFolder));
}

void CQuorvelPstToolsDlg::OnSoftwareHomepage()
{
    CUiService::Instance().OpenWithSystem(CAboutDlggg::CompanyWebsite());
}

void CQuorvelPstToolsDlg::OnAbout()
{
    CAboutDlggg about(this);
    about.exec();
}

void CQuorvelPstToolsDlg::OnMailStores()
{
    CDlgMailStores stores(this);
    // When the profile does not load, the dialog is not shown at all.
    if (!stores.LoadProfile())
        return;
    stores.exec();
}

void CQuorvelPstToolsDlg::OnHistory()
{
    CDlgHistory history(this);
    history.exec();
}

void CQuorvelPstToolsDlg::OnPreferences()
{
    CDlgPreferences preferences(this);
    preferences.exec();
}

// Any answer but Yes keeps the window open, and so does Escape in the question, which
// CWidgetUiService reports as No. QDialog::closeEvent must not be called here: it goes through
// reject(), which does nothing in this class, then finds the window still visible and ignores the
// close.
void CQuorvelPstToolsDlg::closeEvent(QCloseEvent* event)
{
    if (CUiService::Instance().MessageBox(QStringLiteral("Do you really want to close the application?"),
                                          CUiService::BUTTONS_YES_NO,
                                          CUiService::ICON_QUESTION) != CUiService::ANSWER_YES)
    {
        event->ignore();
        return;
    }
    // The last window closing ends the event loop, and the program exits with status 0.
    event->accept();
}

void CQuorvelPstToolsDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
    {
        // Accepted here so that QDialog does not turn Escape into a reject. Other keys go on to
        // QDialog, which needs Enter to press the default button.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Has no body because QDialog's version would hide the window without the question asked in
// closeEvent.
void CQuorvelPstToolsDlg::reject() {}

// Only watches: each branch ends in the base call, so the table and its viewport still get the
// events.
bool CQuorvelPstToolsDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_taskList && event->type() == QEvent::KeyRelease)
    {
        // Moving through the list with the keyboard shows each task.
        const auto* key = static_cast<QKeyEvent*>(event);
        // The selection has already moved on the key press, so the release finds the new row.
        // Releases from auto-repeat are skipped: holding Down across 20 rows loads one task at the
        // end, not 20.
        if (!key->isAutoRepeat() && key->key() != Qt::Key_Escape)
            OnClickTaskList();
    }
    else if (watched == m_taskList->viewport() && event->type() == QEvent::MouseButtonRelease)
    {
        // After the view has handled the release, so that the clicked row is the selected one.
        QMetaObject::invokeMethod(this, &CQuorvelPstToolsDlg::OnClickTaskList, Qt::QueuedConnection);
    }
    else if (watched == m_taskList->viewport() && event->type() == QEvent::MouseMove)
    {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The row is -1 when the pointer is over the empty area below the last task.
        const int row = m_taskList->indexAt(move->position().toPoint()).row();
        // The timer restarts only when the row changes, so small movements within a row do not
        // delay the selection. With the pointer entering row 2 at 0 ms and row 3 at 300 ms, row 3
        // is selected at 700 ms and row 2 is skipped.
        if (row != m_hoverRow)
        {
            m_hoverRow = row;
            if (row >= 0)
                m_hoverTimer->start();
            else
                m_hoverTimer->stop();
        }
    }
    else if (watched == m_taskList->viewport() && event->type() == QEvent::Leave)
    {
        m_hoverTimer->stop();
        // Forgetting the row lets the timer start again when the pointer comes back to the same
        // row.
        m_hoverRow = -1;
    }
    return QDialog::eventFilter(watched, event);
}

CTaskInfo& CQuorvelPstToolsDlg::Task() const
{
    return m_host.Task();
}

// Returned by value and built at each call, so a changed ProgramFolder takes effect with the next
// operation.
CTaskLibrary CQuorvelPstToolsDlg::Library() const
{
    return CTaskLibrary(Task().ProgramFolder);
}
