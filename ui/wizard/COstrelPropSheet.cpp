/*
 * Builds a seven-page wizard around one task object, which the pages receive by reference and fill
 * in turn. Each page change comes back through OnCurrentIdChanged, which lets the new page refresh
 * itself. The help folders are fixed at construction unless SetHelpFolders replaces them, and both
 * help methods search that list.
 */
#include "ui/wizard/COstrelPropSheet.h"

#include "base/CUiService.h"
#include "ui/controls/CHelpFile.h"
#include "ui/wizard/CDlgWizard0Page.h"
#include "ui/wizard/CDlgWizard1Page.h"
#include "ui/wizard/CDlgWizard2Page.h"
#include "ui/wizard/CDlgWizard3Page.h"
#include "ui/wizard/CDlgWizard4Page.h"
#include "ui/wizard/CDlgWizard5Page.h"
#include "ui/wizard/CDlgWizard6Page.h"

#include <QDir>
#include <QShortcut>

// Outside any namespace, as the resource macro requires.
static void InitWizardImages()
{
    Q_INIT_RESOURCE(WizardImages);
}

COstrelPropSheet::COstrelPropSheet(CTaskInfo& task, QWidget* parent) : QWizard(parent)
{
    // Must come before the first page is made: the CWizardPage constructor already loads its
    // header picture from these resources.
    InitWizardImages();
    setObjectName(QStringLiteral("taskCreationWizard"));
    setWindowTitle(QStringLiteral("Task Creation Wizard"));
    setWizardStyle(QWizard::ModernStyle);
    // Each page keeps what the user entered when the user goes Back; nothing is reset.
    setOption(QWizard::IndependentPages, true);
    setOption(QWizard::HaveHelpButton, true);
    setOption(QWizard::NoBackButtonOnStartPage, false);

    // The wizard owns the pages from here on. By default Next goes to the next higher id, so the
    // order of EPage, not of these calls, sets the sequence: PAGE_NAME (0), then PAGE_MODE (1).
    setPage(PAGE_NAME, new CDlgWizard1Page(task));
    setPage(PAGE_MODE, new CDlgWizard0Page(task));
    setPage(PAGE_FOLDERS, new CDlgWizard2Page(task));
    setPage(PAGE_DATES, new CDlgWizard3Page(task));
    setPage(PAGE_ACTION, new CDlgWizard4Page(task));
    setPage(PAGE_CRITERIA, new CDlgWizard5Page(task));
    setPage(PAGE_SUMMARY, new CDlgWizard6Page(task));
    setStartId(PAGE_NAME);

    connect(this, &QWizard::currentIdChanged, this, &COstrelPropSheet::OnCurrentIdChanged);
    connect(this, &QWizard::helpRequested, this, &COstrelPropSheet::OnHelp);
    QShortcut* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, &COstrelPropSheet::OnHelp);

    // The working folder is the one of the moment the wizard opens.
    m_helpFolders = CHelpFile::SearchFolders(QDir::currentPath());

    resize(720, 540);
}

COstrelPropSheet::~COstrelPropSheet() = default;

void COstrelPropSheet::reject()
{
    // Any answer but Yes skips the base call, so the wizard stays open with its entries.
    if (CUiService::Instance().MessageBox(
            QStringLiteral("Do you really want to close the task creation wizard?"),
            CUiService::BUTTONS_YES_NO, CUiService::ICON_QUESTION) == CUiService::ANSWER_YES)
        QWizard::reject();
}

QString COstrelPropSheet::FindHelpFile() const
{
    return CHelpFile::Find(m_helpFolders);
}

void COstrelPropSheet::OnHelp()
{
    CHelpFile::Open(m_helpFolders);
}

void COstrelPropSheet::OnCurrentIdChanged(int id)
{
    // Qt reports id -1 when no page is current; page() then gives null and the cast skips the
    // call.
    if (CWizardPage* active = qobject_cast<CWizardPage*>(page(id)))
        active->OnSetActive();
}
