#pragma once

#include "base/COleDateTime.h"

#include <QString>

// A colour of a progress cell, 0xRRGGBB.
using RunColour = quint32;

constexpr RunColour RUN_COLOUR_BLUE = 0x0000FF;
constexpr RunColour RUN_COLOUR_GREEN = 0x008000;        // the running duplicate count
constexpr RunColour RUN_COLOUR_BRIGHT_GREEN = 0x00FF00; // "Done"
constexpr RunColour RUN_COLOUR_RED = 0xFF0000;
constexpr RunColour RUN_COLOUR_BLACK = 0x000000;

// Where a mail of the results is: the ids that open it again and the folder text the user knows.
struct ST_ITEM_PLACE
{
    QString StoreId;
    QString FolderId;
    QString EntryId;
    QString Folder; // "Store\Folder\" as the folder tree shows it
    COleDateTime Received;
    qint64 Size = 0;
};

// One duplicate as the results grid shows it, in the order the engine hands the values over.
struct ST_RESULT_ROW
{
    QString Location;  // folder path, or the text naming both folders of a pair
    int IconIndex = 0; // 0 unread (closed envelope), 1 read (open envelope)
    QString Sender;
    QString Recipients;
    QString Subject;
    COleDateTime Created;
    COleDateTime Received;
    int Size = 0;
    bool HasAttachments = false;
    QString LeftUnchanged;  // why the action leaves this duplicate alone; empty when it acts on it
    ST_ITEM_PLACE Item;     // the duplicate, as it was found
    ST_ITEM_PLACE KeptCopy; // the copy it duplicates, which the action leaves alone
};

// What the engine and the run driver tell whoever watches a run. The run window delivers the calls
// to its own thread; the command line prints them; tests record them. Calls come from the thread
// that runs the task, one at a time.
class IRunReporter
{
public:
    virtual ~IRunReporter() = default;

    // Adds a progress row for a folder (its folder text) and returns the row's number.
    virtual int AddProgressRow(const QString& folderText) = 0;

    // Sets a progress row's status text and its colour.
    virtual void SetProgressStatus(int row, const QString& text, RunColour colour) = 0;

    // Sets a progress row's duplicate count and its colour.
    virtual void SetProgressCount(int row, int count, RunColour colour) = 0;

    // Sets the progress bar, 0 to 100.
    virtual void SetProgressPercent(int percent) = 0;

    // Adds one duplicate to the results.
    virtual void AddResultRow(const ST_RESULT_ROW& row) = 0;
};
