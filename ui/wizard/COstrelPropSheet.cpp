#include "ui/wizard/COstrelPropSheet.h"

#include "base/CUiService.h"
#include "ui/wizard/CDlgWizard0Page.h"
#include "ui/wizard/CDlgWizard1Page.h"
#include "ui/wizard/CDlgWizard2Page.h"
#include "ui/wizard/CDlgWizard3Page.h"
#include "ui/wizard/CDlgWizard4Page.h"
#include "ui/wizard/CDlgWizard5Page.h"
#include "ui/wizard/CDlgWizard6Page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QShortcut>
#include <QStandardPaths>

// Outside any namespace, as the resource macro requires.
static void InitWizardImages()
{
    Q_INIT_RESOURCE(WizardImages);
}

namespace
{
const char kHelpFile[] = "Quorvel.html";

QString WithSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}
} // namespace

COstrelPropSheet::COstrelPropSheet(CTaskInfo& task, QWidget* parent)
    : QWizard(parent)
{
    InitWizardImages();
    setObjectName(QStringLiteral("taskCreationWizard"));
    setWindowTitle(QStringLiteral("Task Creation Wizard"));
    setWizardStyle(QWizard::ModernStyle);
    // Each page keeps what the user entered when the user goes Back; nothing is reset.
    setOption(QWizard::IndependentPages, true);
    setOption(QWizard::HaveHelpButton, true);
    setOption(QWizard::NoBackButtonOnStartPage, false);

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

    m_helpFolders.append(WithSlash(QDir::currentPath()));
    // An installation keeps its data beside the program's bin folder, or where it was installed to.
    m_helpFolders.append(WithSlash(QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                   QStringLiteral("/../share/quorvel"))));
#ifdef QUORVEL_DATA_DIR
    m_helpFolders.append(WithSlash(QStringLiteral(QUORVEL_DATA_DIR)));
#endif
    const QString dataFolder = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("quorvel"),
                                                      QStandardPaths::LocateDirectory);
    if (!dataFolder.isEmpty())
        m_helpFolders.append(WithSlash(dataFolder));
    m_helpFolders.removeDuplicates();

    resize(720, 540);
}

COstrelPropSheet::~COstrelPropSheet() = default;

void COstrelPropSheet::reject()
{
    if (CUiService::Instance().MessageBox(QStringLiteral("Do you really want to close the task creation wizard?"),
                                          CUiService::BUTTONS_YES_NO, CUiService::ICON_QUESTION) ==
        CUiService::ANSWER_YES)
        QWizard::reject();
}

QString COstrelPropSheet::FindHelpFile() const
{
    for (const QString& folder : m_helpFolders)
    {
        const QFileInfo file(folder + QLatin1String(kHelpFile));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

void COstrelPropSheet::OnHelp()
{
    const QString path = FindHelpFile();
    if (path.isEmpty())
    {
        CUiService::Instance().MessageBox(QLatin1String(kHelpFile) +
                                              QStringLiteral(" file not exist, please reinstall software "),
                                          CUiService::BUTTONS_OK, CUiService::ICON_WARNING);
        return;
    }
    CUiService::Instance().OpenWithSystem(path);
}

void COstrelPropSheet::OnCurrentIdChanged(int id)
{
    if (CWizardPage* active = qobject_cast<CWizardPage*>(page(id)))
        active->OnSetActive();
}
