/*
 * Builds the about box entirely in its constructor, as one vertical column from the banner down to
 * the OK button. The links are CXTHyperLink buttons that open their own address when clicked, so
 * the dialog handles no link clicks and only keeps pointers to them. The widgets are children of
 * the dialog, which deletes them with itself.
 */
#include "ui/controls/CAboutDlggg.h"

#include "base/CBuildInfo.h"
#include "ui/controls/CResources.h"
#include "ui/controls/CXTHyperLink.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
const QColor kLinkFace(213, 228, 242);
const QColor kLinkText(0, 0, 255);
} // namespace

QString CAboutDlggg::CompanyWebsite()
{
    return QStringLiteral("https://www.example.com/quorvel/");
}

QString CAboutDlggg::SalesMail()
{
    return QStringLiteral("mailto:sales@example.com");
}

QString CAboutDlggg::SupportMail()
{
    return QStringLiteral("mailto:support@example.org");
}

CAboutDlggg::CAboutDlggg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Quorvel"));
    setWindowIcon(CResources::AppIcon());
    setObjectName(QStringLiteral("aboutBox"));

    auto* layout = new QVBoxLayout(this);
    // Zero margins on the left, top and right let the banner touch the dialog's edges; only the
    // bottom keeps 12 pixels, below OK.
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(6);

    auto* banner = new QLabel(this);
    banner->setPixmap(CResources::Picture(QStringLiteral("banner-about")));
    banner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(banner);

    auto* icon = new QLabel(this);
    icon->setPixmap(CResources::AppIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    layout->addSpacing(8);
    layout->addWidget(icon);

    // The leading line break puts a blank line between the icon and the name.
    auto* text = new QLabel(QStringLiteral("\nQuorvel\nVersion %1").arg(CBuildInfo::Version()), this);
    text->setObjectName(QStringLiteral("aboutText"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);

    // Captures the constructor's locals by reference, so it must not be stored or called after the
    // constructor returns.
    const auto addLink = [&](const QString& caption, const QString& url, const QString& name)
    {
        auto* link = new CXTHyperLink(caption, this);
        link->setObjectName(name);
        link->SetURL(url);
        link->SetFaceColor(kLinkFace);
        // Both states get the same colour, so hovering shows only as the underline drawn by the
        // link.
        link->SetColors(kLinkText, kLinkText);
        // sizeHint() already includes the link's margins; a hint of 108 gives a minimum of 132, so
        // the face colour extends past the text.
        link->setMinimumWidth(link->sizeHint().width() + 24);
        layout->addWidget(link, 0, Qt::AlignHCenter);
        return link;
    };
    layout->addSpacing(4);
    m_website =
        addLink(QStringLiteral("Visit Company Website"), CompanyWebsite(), QStringLiteral("websiteLink"));
    m_sales = addLink(QStringLiteral("Contact Sales"), SalesMail(), QStringLiteral("salesLink"));
    m_support =
        addLink(QStringLiteral("Contact Software Support"), SupportMail(), QStringLiteral("supportLink"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addSpacing(8);
    layout->addWidget(buttons, 0, Qt::AlignHCenter);

    // Ties the dialog's size to the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
