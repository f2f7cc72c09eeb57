#pragma once

#include "base/COleDateTime.h"
#include "engine/COstrelOutlookFile.h"
#include "engine/IRunReporter.h"
#include "mailstore/dispatch/CRdoSessionRef.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CTaskInfo;

// One mail of a comparison as its store holds it now.
struct ST_COMPARE_SIDE
{
    bool Found = false;
    QString Missing; // why the mail could not be read (moved or deleted since the run); empty when found
    QString SenderName;
    QString SenderEmail;
    QString To;
    QString Subject;
    COleDateTime Received;
    COleDateTime Created;
    qint64 Size = 0;
    QStringList Attachments; // "name (size bytes)", in the mail's order
    QString BodyStart;       // the first lines of the body text
    QString File;            // the file that holds the mail; empty for a store without files (IMAP)
};

// A duplicate beside its kept copy, and how the task judges the two.
struct ST_COMPARISON
{
    ST_COMPARE_SIDE Duplicate;
    ST_COMPARE_SIDE Kept;
    ST_EXPLANATION Why; // its Error says why the task's judgement could not be made
};

// Reads the two mails of a result row through the mail-store component, as a run reads them, and lets
// the engine explain how a task judges them. Changes no mail. Used on one thread only (the one that
// first reads); its session stays open for the next read.
class CCompareReader : public QObject
{
    Q_OBJECT

public:
    explicit CCompareReader(QObject* parent = nullptr);
    ~CCompareReader() override;

    // The duplicate and its kept copy, and the verdict of task's criteria and period on them.
    ST_COMPARISON Read(const CTaskInfo& task, const ST_ITEM_PLACE& duplicate, const ST_ITEM_PLACE& kept);

    // How much of the body text a side shows.
    static constexpr int kBodyStartLength = 400;

private:
    bool StartSession(QString* error);
    ST_COMPARE_SIDE ReadSide(const ST_ITEM_PLACE& place);

    std::unique_ptr<COstrelOutlookFile> m_engine;
    CRdoSessionRef m_session;
};
