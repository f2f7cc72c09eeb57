// quorvel-cli: the task library and task runs without a window.

#include "app/CConsoleUiService.h"
#include "app/CQuorvelPstToolsApp.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace
{
enum EExit
{
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_NO_TASK = 2,
};

const char kUsage[] = "Usage: quorvel-cli COMMAND [ARGUMENTS]\n"
                      "\n"
                      "Commands:\n"
                      "  tasks                 list the saved tasks: NAME, a tab, DESCRIPTION\n"
                      "  show NAME             print a task's summary\n"
                      "  import FILE           copy a task file (*.DTSK) into the task library\n"
                      "  export NAME DIR       copy a task's file into the folder DIR\n"
                      "  remove NAME [--yes]   delete a task (--yes: without asking)\n"
                      "\n"
                      "The task library is $QUORVEL_HOME/TaskInfo, else ~/.local/share/quorvel/TaskInfo.\n";

void PrintOut(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void PrintError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

int UsageError(const QString& text)
{
    PrintError(text);
    std::fputs(kUsage, stderr);
    return EXIT_FAILED;
}

int NoTask(const QString& name)
{
    PrintError(QStringLiteral("There is no task named \"%1\".").arg(name));
    return EXIT_NO_TASK;
}

int CmdTasks(CTaskInfo& task)
{
    for (const ST_TASK_ROW& row : task.GetTaskListRows())
        PrintOut(row.Name + QLatin1Char('\t') + row.Description + QLatin1Char('\n'));
    return EXIT_OK;
}

int CmdShow(CTaskInfo& task, const QString& name)
{
    task.Reset();
    QString summary;
    if (!task.LoadTaskByName(name, [&summary](const QString& text) { summary = text; }))
        return NoTask(name);
    summary.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    PrintOut(summary);
    if (!summary.endsWith(QLatin1Char('\n')))
        PrintOut(QStringLiteral("\n"));
    return EXIT_OK;
}

int CmdImport(CTaskInfo& task, const QString& file)
{
    QString message;
    switch (CTaskInfo::ImportTaskFile(file, task.GetLibraryFolder(), &message))
    {
    case CTaskInfo::IMPORT_DONE:
        return EXIT_OK;
    case CTaskInfo::IMPORT_CANNOT_OPEN:
    case CTaskInfo::IMPORT_NOT_VALID:
        PrintError(message);
        return EXIT_FAILED;
    case CTaskInfo::IMPORT_NAME_IN_USE:
        PrintError(QStringLiteral("The task library already has a file named %1; nothing was imported.")
                       .arg(QFileInfo(file).fileName()));
        return EXIT_FAILED;
    case CTaskInfo::IMPORT_COPY_FAILED:
        PrintError(QStringLiteral("%1 could not be copied into the task library.").arg(file));
        return EXIT_FAILED;
    }
    return EXIT_FAILED;
}

int CmdExport(CTaskInfo& task, const QString& name, const QString& folder)
{
    const QString path = task.FindTaskFile(name);
    if (path.isEmpty())
        return NoTask(name);
    if (!QFileInfo(folder).isDir())
    {
        PrintError(QStringLiteral("The folder %1 does not exist.").arg(folder));
        return EXIT_FAILED;
    }
    if (CTaskInfo::IsReadOnlyMedium(folder))
    {
        PrintError(QStringLiteral("Please appropriate path for saving HTNL file"));
        return EXIT_FAILED;
    }
    if (!CTaskInfo::ExportTaskFile(path, folder))
    {
        PrintError(QStringLiteral("The task file could not be written into %1.").arg(folder));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int CmdRemove(CTaskInfo& task, const QString& name)
{
    switch (task.RemoveTaskByName(name))
    {
    case CTaskInfo::REMOVE_NOT_FOUND:
        return NoTask(name);
    case CTaskInfo::REMOVE_DECLINED:
        PrintError(QStringLiteral("The task was not removed."));
        return EXIT_FAILED;
    case CTaskInfo::REMOVE_FAILED:
        PrintError(QStringLiteral("The task file could not be deleted."));
        return EXIT_FAILED;
    case CTaskInfo::REMOVE_DONE:
        break;
    }
    return EXIT_OK;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));

    CConsoleUiService ui;
    CUiService::SetInstance(&ui);

    QStringList args = QCoreApplication::arguments().mid(1);
    const bool assumeYes = args.removeAll(QStringLiteral("--yes")) > 0;
    ui.SetAssumeYes(assumeYes);

    if (args.isEmpty())
        return UsageError(QStringLiteral("No command given."));
    const QString command = args.takeFirst();
    if (command == QLatin1String("help") || command == QLatin1String("--help") || command == QLatin1String("-h"))
    {
        std::fputs(kUsage, stdout);
        return EXIT_OK;
    }

    CQuorvelPstToolsApp& app = CQuorvelPstToolsApp::Instance();
    app.TaskInfo.ProgramFolder = CTaskInfo::DefaultProgramFolder();
    app.TaskInfo.EnsureLibraryFolder();
    CTaskInfo& task = app.TaskInfo;

    struct Command
    {
        const char* name;
        int arguments;
    };
    static const Command kCommands[] = {{"tasks", 0}, {"show", 1}, {"import", 1}, {"export", 2}, {"remove", 1}};
    const Command* found = nullptr;
    for (const Command& c : kCommands)
    {
        if (command == QLatin1String(c.name))
            found = &c;
    }
    if (!found)
        return UsageError(QStringLiteral("Unknown command \"%1\".").arg(command));
    if (args.size() != found->arguments || (assumeYes && command != QLatin1String("remove")))
        return UsageError(QStringLiteral("Wrong arguments for \"%1\".").arg(command));

    if (command == QLatin1String("tasks"))
        return CmdTasks(task);
    if (command == QLatin1String("show"))
        return CmdShow(task, args.at(0));
    if (command == QLatin1String("import"))
        return CmdImport(task, args.at(0));
    if (command == QLatin1String("export"))
        return CmdExport(task, args.at(0), args.at(1));
    return CmdRemove(task, args.at(0));
}
