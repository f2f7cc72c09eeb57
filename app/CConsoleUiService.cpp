#include "app/CConsoleUiService.h"

#include <cstdio>
#include <string>
#include <unistd.h>

CUiService::EAnswer CConsoleUiService::MessageBox(const QString& text, EButtons buttons, EIcon)
{
    if (buttons == BUTTONS_OK)
    {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return ANSWER_OK;
    }
    const EAnswer yes = buttons == BUTTONS_YES_NO ? ANSWER_YES : ANSWER_OK;
    const EAnswer no = buttons == BUTTONS_YES_NO ? ANSWER_NO : ANSWER_CANCEL;
    if (m_assumeYes)
        return yes;
    if (!isatty(STDIN_FILENO))
    {
        std::fprintf(stderr, "%s (no answer given: taken as No)\n", text.toLocal8Bit().constData());
        return no;
    }
    std::fprintf(stderr, "%s [y/N] ", text.toLocal8Bit().constData());
    std::fflush(stderr);
    std::string answer;
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin))
        answer.push_back(char(c));
    return (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") ? yes : no;
}

QString CConsoleUiService::ChooseFolder(const QString&)
{
    return {};
}

QString CConsoleUiService::ChooseOpenFile(const QString&, const QString&)
{
    return {};
}

bool CConsoleUiService::OpenWithSystem(const QString&)
{
    return false;
}
