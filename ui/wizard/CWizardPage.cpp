#include "ui/wizard/CWizardPage.h"

#include "base/CUiService.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace
{
// The header background: light on the left where the title stands, a soft blue towards the right,
// wide enough for any window width.
QPixmap Banner()
{
    static const QPixmap banner = [] {
        QPixmap pixmap(2400, 80);
        QPainter painter(&pixmap);
        QLinearGradient gradient(0, 0, 900, 0);
        gradient.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
        gradient.setColorAt(0.45, QColor(0xf4, 0xf8, 0xfd));
        gradient.setColorAt(1.0, QColor(0xd6, 0xe5, 0xf7));
        painter.fillRect(pixmap.rect(), gradient);
        return pixmap;
    }();
    return banner;
}
} // namespace

CWizardPage::CWizardPage(CTaskInfo& task, const QString& title, const QString& subTitle, const QString& picture,
                         QWidget* parent)
    : QWizardPage(parent), m_task(task)
{
    setTitle(title);
    setSubTitle(subTitle);
    setPixmap(QWizard::LogoPixmap, QPixmap(QStringLiteral(":/wizard/images/") + picture + QStringLiteral(".png")));
    setPixmap(QWizard::BannerPixmap, Banner());
}

void CWizardPage::OnSetActive()
{
}

void CWizardPage::ShowMessage(const QString& text)
{
    CUiService::Instance().MessageBox(text, CUiService::BUTTONS_OK, CUiService::ICON_WARNING);
}
