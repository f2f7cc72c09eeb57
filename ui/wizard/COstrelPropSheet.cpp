#include "ui/wizard/COstrelPropSheet.h"

#include "base/CUiService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace
{
const char kHelpFile[] = "Quorvel.html";

QString WithSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}
} // namespace

COstrelPropSheet::COstrelPropSheet(CTaskInfo&, QWidget* parent)
    : QWizard(parent), m_helpFolder(WithSlash(QDir::currentPath()))
{
    setWindowTitle(QStringLiteral("Task Creation Wizard"));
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
    const QString local = m_helpFolder + QLatin1String(kHelpFile);
    if (QFileInfo(local).isFile())
        return local;
    const QString installed =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("quorvel/") + QLatin1String(kHelpFile));
    if (!installed.isEmpty())
        return installed;
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quorvel/") +
                           QLatin1String(kHelpFile);
    return QFileInfo(beside).isFile() ? QFileInfo(beside).canonicalFilePath() : QString();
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

void COstrelPropSheet::OnCurrentIdChanged(int)
{
}
