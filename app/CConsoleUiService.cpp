/*
 * Answers the program's questions on a command line, where there are no windows. Messages go to
 * standard error, which leaves standard output to the results. The choosers return nothing and
 * OpenWithSystem reports failure, so callers see a cancelled choice. AskPassword talks to the
 * terminal device directly and puts its settings back before it returns.
 */
#include "app/CConsoleUiService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <termios.h>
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
    // Comes before the terminal test, so that --yes also works in a script.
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
    // Other input, an empty line and the end of input all count as No.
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

std::optional<QString> CConsoleUiService::AskPassword(const QString& prompt)
{
    // The terminal itself, not standard input: a task or a pipe on stdin never answers for the user.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (!isTerminal)
    {
        ::close(fd);
        return std::nullopt;
    }
    termios quiet = saved;
    // Hides the typed characters; ECHONL still shows the line break, so that later output starts
    // on a new line.
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    const QByteArray shown = prompt.toLocal8Bit() + ": ";
    (void)!::write(fd, shown.constData(), size_t(shown.size()));
    std::string answer;
    bool ended = false;
    for (;;)
    {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // The end of input or an error before the line break gives no password, not a partial one.
        if (n <= 0)
            break;
        if (c == '\n')
        {
            ended = true;
            break;
        }
        answer.push_back(c);
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    if (!ended)
        return std::nullopt;
    QString password = QString::fromLocal8Bit(answer.data(), qsizetype(answer.size()));
    // The bytes held the password: clear them before the memory is given back.
    std::fill(answer.begin(), answer.end(), '\0');
    return password;
}
