#pragma once

#include "engine/COstrelOutlookFile.h"
#include "engine/IFolderTreeSink.h"

#include <QList>
#include <QString>

#include <functional>

// The folder tree as the wizard's loader reads it on its worker thread: every store and folder kept
// as a plain value, so that the GUI thread can build the tree widget from it afterwards. An item's
// handle is its index in Nodes.
class CFolderTreeRecord : public IFolderTreeSink
{
public:
    struct ST_NODE
    {
        int Parent = -1; // -1 for a store
        QString Name;
        int Icon = 0;
        bool Checked = false;
    };

    QList<ST_NODE> Nodes;
    ST_FOLDER_TREE Tree;         // ids and store name per folder; their TreeItem is a handle into Nodes
    bool SessionStarted = false; // false when the mail-store session could not be started

    // Receives each folder path as it is read; called on the loading thread.
    std::function<void(const QString&)> OnStatus;

    int InsertStore(const QString& name) override;
    int InsertFolder(int parent, const QString& name, int icon) override;
    void SetChecked(int item, bool checked) override;
    void ShowStatus(const QString& text) override;

    // Creates an engine on the calling thread, starts its session and reads every store and folder of
    // the profile into this record; the engine is gone when it returns. False when the session could
    // not be started or the stores could not be read.
    bool LoadFolderTreeForWizard();
};
