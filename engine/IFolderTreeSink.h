#pragma once

#include <QString>

// Receives the folder tree that the engine reads from the profile's stores: the wizard's tree,
// quorvel-cli and tests each implement it. Item handles are the sink's own numbers.
class IFolderTreeSink
{
public:
    virtual ~IFolderTreeSink() = default;

    // Inserts a store at the top level, last; returns its item.
    virtual int InsertStore(const QString& name) = 0;

    // Inserts a folder under parent, last, with an icon index; returns its item.
    virtual int InsertFolder(int parent, const QString& name, int icon) = 0;

    // Checks or unchecks an item.
    virtual void SetChecked(int item, bool checked) = 0;

    // Shows the path of the folder being read.
    virtual void ShowStatus(const QString& text) = 0;
};
