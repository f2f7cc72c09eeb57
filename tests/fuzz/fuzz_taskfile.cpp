// Task files as they come from another machine or another version: the reader takes any bytes, and
// what it read is written and read back unchanged.

#include "FuzzSupport.h"

#include "tasks/CTaskFile.h"
#include "tasks/CTaskInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = FuzzSupport::PrivateFolder();
    const QString path = folder + QStringLiteral("/input.tsk");
    FuzzSupport::WriteFile(path, FuzzSupport::Bytes(data, size));

    QString description;
    const QString name = CTaskFile::ReadTaskHeader(path, description);

    CTaskInfo task;
    if (!CTaskFile::ReadTaskFile(task, path))
    {
        FUZZ_CHECK(name.isEmpty());
        return 0;
    }
    (void)CTaskFile::BuildSummaryText(task);
    (void)task.RunRefusal();
    (void)task.FolderPaths();

    // A task exported and imported again is the same task. The file is written as WriteTaskFile
    // writes it (UTF-16LE, no byte-order mark), without its costly durable save.
    const QString text = CTaskFile::BuildFileText(task);
    const QString copy = folder + QStringLiteral("/copy.tsk");
    FuzzSupport::WriteFile(copy, QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    CTaskInfo again;
    FUZZ_CHECK(CTaskFile::ReadTaskFile(again, copy));
    FUZZ_CHECK(CTaskFile::BuildFileText(again) == text);
    return 0;
}
