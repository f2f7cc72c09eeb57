/*
 * Gives the whole application one fixed look that does not follow the desktop's own colours. Apply
 * sets the application's identity, then the Fusion style, then the palette that Palette builds
 * from constants, and last the icon. It needs a QApplication that already exists, and it changes
 * application-wide state rather than single windows.
 */
#include "ui/main/CAppStyle.h"

#include "ui/controls/CResources.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

QPalette CAppStyle::Palette()
{
    const QColor window(0xF3, 0xF4, 0xF6);
    const QColor text(0x1F, 0x23, 0x28);
    const QColor disabledText(0x9A, 0xA0, 0xA8);
    const QColor highlight(0x2B, 0x6C, 0xB0);

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xF7, 0xF9, 0xFC));
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF4));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8A, 0x90, 0x99));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0xFB, 0xFB, 0xFC));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xD3, 0x2F, 0x2F));
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(0xEC, 0xEE, 0xF1));
    palette.setColor(QPalette::Mid, QColor(0xC6, 0xCB, 0xD2));
    palette.setColor(QPalette::Dark, QColor(0xA9, 0xAF, 0xB8));
    palette.setColor(QPalette::Shadow, QColor(0x7A, 0x80, 0x88));
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x1A, 0x5F, 0xB4));
    palette.setColor(QPalette::LinkVisited, QColor(0x5B, 0x3F, 0x9E));
    // setColor without a group writes the Active, Inactive and Disabled groups alike, so the
    // group-specific colours must follow the general ones above; set earlier, they would be
    // overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xB8, 0xC4, 0xD2));
    // A selection stays clearly visible when the list loses the focus.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0xCF, 0xDF, 0xF1));
    // The inactive highlight is pale, so the white HighlightedText set for all groups above would
    // be hard to read on it.
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    return palette;
}

void CAppStyle::Apply(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationVersion(QStringLiteral("23.1"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel"));
    // create returns null when it does not know the style, and the current style then stays.
    // setStyle takes ownership of the new one.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(style);
    app.setPalette(Palette());
    app.setWindowIcon(CResources::AppIcon());
}
