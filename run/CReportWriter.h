#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A grid as its report shows it: the visible columns and the rows, both in display order.
struct ST_REPORT_TABLE
{
    QStringList Captions;    // one per visible column, written unchanged
    QList<QStringList> Rows; // displayed cell texts, one per caption; a row without cells writes nothing
};

// How saving a report ended.
struct ST_REPORT_SAVE
{
    QString Path;  // the file written; empty when nothing was written
    QString Error; // why nothing was written, for the user

    bool Ok() const { return !Path.isEmpty(); }
};

// The HTML report of a grid: its text, its bytes and the file it is saved in.
class CReportWriter
{
public:
    // The text shown when a report folder lies on a read-only or optical medium.
    static QString ReadOnlyFolderMessage();

    // The whole report text: one HTML table, every line (the last one too) ended by CR LF.
    static QString BuildReportText(const ST_REPORT_TABLE& table);

    // A cell text as the report writes it: &, < and > escaped; an empty text becomes "&nbsp;".
    static QString EscapeCellText(const QString& text);

    // The file bytes of a report text: a UTF-16LE byte-order mark, then the text's UTF-16LE code units.
    static QByteArray EncodeReport(const QString& text);

    // The name tried after counter names: "HtmlReport.html" for -1, else "HtmlReport(counter).html".
    static QString ReportFileName(int counter);

    // Writes the report of table as a new file of folder under the first free report name, never
    // replacing anything; on failure no file is left behind.
    static ST_REPORT_SAVE SaveReport(const QString& folder, const ST_REPORT_TABLE& table);

    // Why no report can be saved in folder (it is missing, not a folder, on a read-only or optical
    // medium, or not writable for this user), for the user; empty when it may be used.
    static QString CheckReportFolder(const QString& folder);
};
