// quorvel: the desktop program. Shows the main window until the user closes it.

#include "app/CQuorvelPstToolsApp.h"
#include "app/CRunHistory.h"
#include "base/CUiService.h"
#include "ui/main/CAppStyle.h"
#include "ui/main/CQuorvelPstToolsDlg.h"
#include "ui/main/CWidgetUiService.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    // A server that closes an IMAP connection must end the command, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    CAppStyle::Apply(app);

    CWidgetUiService ui;
    CUiService::SetInstance(&ui);
    CRunHistory::PurgeOldQuarantine();
    int status = 0;
    {
        CQuorvelPstToolsDlg window(CQuorvelPstToolsApp::Instance());
        window.show();
        status = app.exec();
    }
    CUiService::SetInstance(nullptr);
    return status;
}
