#pragma once

// A real Maildir store with duplicates in two folders, the profile naming it, and a task over both
// folders, for the tests that run tasks through the windows.

#include "../../mailstore/component/MaildirFixture.h"

#include "tasks/CTaskInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QTemporaryDir>

class CRunFixture
{
public:
    // Inbox: "Quarterly report" three times, "Lunch <Friday> & more" twice, "Unique" once.
    // Work: "Budget" twice and one more "Quarterly report".
    explicit CRunFixture(const QString& folder) : m_folder(folder)
    {
        using namespace MaildirFixture;
        m_root = folder + QStringLiteral("/Maildir");
        MakeStore(m_root, ELayout::PlusPlus);
        UseProfile(folder, {{QStringLiteral("Mailbox"), m_root, QStringLiteral("maildir++")}});
        const auto put = [&](const QString& dir, const QByteArray& name, const QByteArray& mail, int minute)
        { PutMessage(dir, name, mail, QDateTime(QDate(2024, 3, 4), QTime(12, minute)), ""); };
        const QString inbox = InboxDir();
        const QString work = WorkDir();
        put(inbox, "1000.a.host", Mail("Quarterly report", "Numbers attached.\n"), 1);
        put(inbox, "1000.b.host", Mail("Quarterly report", "Numbers attached.\n"), 2);
        put(inbox, "1000.c.host", Mail("Quarterly report", "Numbers attached.\n"), 3);
        put(inbox, "1001.a.host", Mail("Lunch <Friday> & more", "See you.\n"), 4);
        put(inbox, "1001.b.host", Mail("Lunch <Friday> & more", "See you.\n"), 5);
        put(inbox, "1002.a.host", Mail("Unique"), 6);
        put(work, "2000.a.host", Mail("Budget", "Plan.\n"), 7);
        put(work, "2000.b.host", Mail("Budget", "Plan.\n"), 8);
        put(work, "2001.a.host", Mail("Quarterly report", "Numbers attached.\n"), 9);
    }

    QString InboxDir() const
    {
        return MaildirFixture::FolderDir(m_root, MaildirFixture::ELayout::PlusPlus, QString());
    }
    QString WorkDir() const
    {
        return MaildirFixture::FolderDir(m_root, MaildirFixture::ELayout::PlusPlus, QStringLiteral("Work"));
    }

    // Every message file of the store with its bytes.
    QMap<QString, QByteArray> Snapshot() const
    {
        QMap<QString, QByteArray> files;
        for (const QString& dir : {InboxDir(), WorkDir()})
        {
            for (const QString& file : MaildirFixture::MessageFiles(dir))
                files.insert(file, MaildirFixture::ReadFile(file));
        }
        return files;
    }

    int MessageCount() const
    {
        return int(MaildirFixture::MessageFiles(InboxDir()).size() +
                   MaildirFixture::MessageFiles(WorkDir()).size());
    }

    // The task over Inbox and Work: each folder by itself (standardMode 1) or also across them (0),
    // deleting the duplicates permanently.
    static CTaskInfo Task(const QString& name = QStringLiteral("Clean up"), int standardMode = 1,
                          int action = 1)
    {
        CTaskInfo task;
        task.SetNameAndDescription(name, QStringLiteral("Duplicates of Inbox and Work"));
        task.FolderCollection = standardMode;
        task.SelectedFolders = {
            {QStringLiteral("Mailbox\\Inbox\\"), QString(), QString(), QStringLiteral("Mailbox")},
            {QStringLiteral("Mailbox\\Work\\"), QString(), QString(), QStringLiteral("Mailbox")}};
        task.Period.IfPredefined = 1;
        task.Period.PredefinedOption = 0;
        task.Action.ImplementOption = action;
        return task;
    }

private:
    QString m_folder;
    QString m_root;
};
