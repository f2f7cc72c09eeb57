#pragma once

// A UI service for tests of the windows: it records every message, picker and "open" call, and
// answers them from a script (an answer per message text, else the next queued answer, else the
// answer a user gives by closing the box).

#include "base/CUiService.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class CScriptedUiService : public CUiService
{
public:
    CScriptedUiService() { CUiService::SetInstance(this); }
    ~CScriptedUiService() override { CUiService::SetInstance(nullptr); }

    QStringList messages;                          // texts of the message boxes, in order
    QList<EButtons> buttons;                       // their buttons
    QHash<QString, EAnswer> answerFor;             // the answer to a message text
    QList<EAnswer> answers;                        // answers to the other messages, in order
    std::function<void(const QString&)> onMessage; // called before answering

    QStringList folderTitles;
    QStringList folders; // answers to ChooseFolder, in order; none left: cancelled
    QStringList fileTitles;
    QStringList fileFilters;
    QStringList files;  // answers to ChooseOpenFile, in order
    QStringList opened; // paths and URLs handed to the system

    EAnswer MessageBox(const QString& text, EButtons shown, EIcon) override
    {
        messages.append(text);
        buttons.append(shown);
        if (onMessage)
            onMessage(text);
        if (answerFor.contains(text))
            return answerFor.value(text);
        if (!answers.isEmpty())
            return answers.takeFirst();
        switch (shown)
        {
        case BUTTONS_YES_NO:
            return ANSWER_NO;
        case BUTTONS_OK_CANCEL:
            return ANSWER_CANCEL;
        case BUTTONS_OK:
            break;
        }
        return ANSWER_OK;
    }

    QString ChooseFolder(const QString& title) override
    {
        folderTitles.append(title);
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }

    QString ChooseOpenFile(const QString& title, const QString& filter) override
    {
        fileTitles.append(title);
        fileFilters.append(filter);
        return files.isEmpty() ? QString() : files.takeFirst();
    }

    bool OpenWithSystem(const QString& pathOrUrl) override
    {
        opened.append(pathOrUrl);
        return true;
    }

    int Count(const QString& text) const { return int(messages.count(text)); }
};

// Saves a picture of a window when QUORVEL_SCREENSHOT_DIR names a folder, to look at by hand.
inline void SaveScreenshot(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty() || !window)
        return;
    QDir().mkpath(folder);
    window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
