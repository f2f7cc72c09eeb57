#pragma once

#include "base/CUiService.h"

// The UI service of the command line: messages go to standard error; a Yes/No question takes the
// answer given on the command line, else asks on the terminal, else is answered No. A password is
// asked for on the terminal only.
class CConsoleUiService : public CUiService
{
public:
    // Answers every Yes/No question with Yes without asking (the --yes option).
    void SetAssumeYes(bool assumeYes) { m_assumeYes = assumeYes; }

    EAnswer MessageBox(const QString& text, EButtons buttons, EIcon icon) override;
    QString ChooseFolder(const QString& title) override;
    QString ChooseOpenFile(const QString& title, const QString& filter) override;
    bool OpenWithSystem(const QString& pathOrUrl) override;
    // Asks on the controlling terminal with echo off; empty without a terminal.
    std::optional<QString> AskPassword(const QString& prompt) override;

private:
    bool m_assumeYes = false;
};
