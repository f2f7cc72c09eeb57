#pragma once

#include "base/CUiService.h"

#include <QUrl>

// The UI service of the desktop program: message boxes, folder pickers and file-open dialogs as
// modal windows over the active window, and "open" through the desktop.
class CWidgetUiService : public CUiService
{
public:
    EAnswer MessageBox(const QString& text, EButtons buttons, EIcon icon) override;
    QString ChooseFolder(const QString& title) override;
    QString ChooseOpenFile(const QString& title, const QString& filter) override;
    bool OpenWithSystem(const QString& pathOrUrl) override;
    // A password field in a modal dialog, shown on the GUI thread whatever thread asks.
    std::optional<QString> AskPassword(const QString& prompt) override;

    // The address QDesktopServices opens for a path or a URL text.
    static QUrl ToUrl(const QString& pathOrUrl);
};
