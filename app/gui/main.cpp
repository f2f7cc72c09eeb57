// quorvel: the desktop program. Shows the main window until the user closes it.

#include "app/CQuorvelPstToolsApp.h"
#include "app/CRunHistory.h"
#include "base/CUiService.h"
#include "ui/main/CAppStyle.h"
#include "ui/main/CQuorvelPstToolsDlg.h"
#include "ui/main/CWidgetUiService.h"

#include <QApplication>
#include <malloc.h>

#include <csignal>

int main(int argc, char** argv)
{
    // A server that closes an IMAP connection must end the command, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    // A large folder's records live long and are made on the reading threads: with a heap per thread,
    // the short-lived blocks of every parse fragment the pages that those records keep. One heap holds
    // the same folder in less memory, with no more time spent.
    mallopt(M_ARENA_MAX, 1);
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
