/*
 * Base of the wizard pages: sets up the header and offers an activation hook that does nothing
 * unless a page overrides it.
 */
#include "ui/wizard/CWizardPage.h"

#include "base/CUiService.h"

#include <QPixmap>

CWizardPage::CWizardPage(CTaskInfo& task, const QString& title, const QString& subTitle,
                         const QString& picture, QWidget* parent)
    : QWizardPage(parent), m_task(task)
{
    setTitle(title);
    setSubTitle(subTitle);
    // "header-name" becomes ":/wizard/images/header-name.png"; the wizard's resources must be
    // registered by now.
    setPixmap(QWizard::LogoPixmap,
              QPixmap(QStringLiteral(":/wizard/images/") + picture + QStringLiteral(".png")));
}

void CWizardPage::OnSetActive() {}

void CWizardPage::ShowMessage(const QString& text)
{
    CUiService::Instance().MessageBox(text, CUiService::BUTTONS_OK, CUiService::ICON_WARNING);
}
