#pragma once

#include <QString>

#include <optional>

// Every message box, question, folder picker, file-open dialog and "open with the system" call of the
// program goes through this service. The desktop program installs one built on widgets, the command
// line one that writes to the terminal, and tests one that answers from a script.
class CUiService
{
public:
    enum EButtons
    {
        BUTTONS_OK,
        BUTTONS_OK_CANCEL,
        BUTTONS_YES_NO,
    };
    enum EIcon
    {
        ICON_INFORMATION,
        ICON_WARNING,
        ICON_ERROR,
        ICON_QUESTION,
    };
    // The answers keep the values of the classic message-box results.
    enum EAnswer
    {
        ANSWER_OK = 1,
        ANSWER_CANCEL = 2,
        ANSWER_YES = 6,
        ANSWER_NO = 7,
    };

    virtual ~CUiService();

    // Shows a modal message captioned with the application name and returns the button chosen.
    virtual EAnswer MessageBox(const QString& text, EButtons buttons, EIcon icon) = 0;

    // Lets the user pick a folder; returns its path, or an empty text when the user cancels.
    virtual QString ChooseFolder(const QString& title) = 0;

    // Lets the user pick an existing file; filter is "Description (*.EXT)"; empty on cancel.
    virtual QString ChooseOpenFile(const QString& title, const QString& filter) = 0;

    // Opens a file path or a URL with the program the system associates with it.
    virtual bool OpenWithSystem(const QString& pathOrUrl) = 0;

    // Asks for a password without showing it; empty when the user cancels or nobody can be asked.
    // May be called from a worker thread. The default asks nobody.
    virtual std::optional<QString> AskPassword(const QString& prompt);

    // The service in use; a headless one until another is installed.
    static CUiService& Instance();

    // Installs a service (not owned); null restores the headless one.
    static void SetInstance(CUiService* service);
};

// The service used when nobody installed another: messages go to standard error, questions are
// answered No (or Cancel), and no picker ever returns a choice.
class CHeadlessUiService : public CUiService
{
public:
    EAnswer MessageBox(const QString& text, EButtons buttons, EIcon icon) override;
    QString ChooseFolder(const QString& title) override;
    QString ChooseOpenFile(const QString& title, const QString& filter) override;
    bool OpenWithSystem(const QString& pathOrUrl) override;
};
