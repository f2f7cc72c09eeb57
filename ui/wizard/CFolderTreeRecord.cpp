#include "ui/wizard/CFolderTreeRecord.h"

#include <exception>

int CFolderTreeRecord::InsertStore(const QString& name)
{
    Nodes.append(ST_NODE{-1, name, 0, false});
    return int(Nodes.size()) - 1;
}

int CFolderTreeRecord::InsertFolder(int parent, const QString& name, int icon)
{
    Nodes.append(ST_NODE{parent, name, icon, false});
    return int(Nodes.size()) - 1;
}

void CFolderTreeRecord::SetChecked(int item, bool checked)
{
    if (item >= 0 && item < Nodes.size())
        Nodes[item].Checked = checked;
}

void CFolderTreeRecord::ShowStatus(const QString& text)
{
    if (OnStatus)
        OnStatus(text);
}

bool CFolderTreeRecord::LoadFolderTreeForWizard()
{
    // Runs on a worker thread, where an exception that escaped would end the program: a failure
    // leaves the folders read so far.
    try
    {
        COstrelOutlookFile engine;
        SessionStarted = engine.StartSession();
        if (!SessionStarted)
            return false;
        return engine.LoadFolderTree(*this, Tree);
    }
    catch (const std::exception&)
    {
        return false;
    }
}
