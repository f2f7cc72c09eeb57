#include "run/CReportWriter.h"

#include "base/CFileWrite.h"
#include "base/CUtf16Text.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
void AppendCellText(QString& out, const QString& text)
{
    if (text.isEmpty())
    {
        out += u"&nbsp;";
        return;
    }
    for (const QChar c : text)
    {
        switch (c.unicode())
        {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        default:
            out += c;
        }
    }
}

ST_REPORT_SAVE Failure(const QString& folder, int error)
{
    ST_REPORT_SAVE result;
    result.Error = QStringLiteral("The report could not be saved in %1: %2")
                       .arg(QDir::toNativeSeparators(folder), qt_error_string(error));
    return result;
}

} // namespace

QString CReportWriter::ReadOnlyFolderMessage()
{
    return QStringLiteral("Please appropriate path for saving HTML file");
}

QString CReportWriter::EscapeCellText(const QString& text)
{
    QString escaped;
    AppendCellText(escaped, text);
    return escaped;
}

QString CReportWriter::BuildReportText(const ST_REPORT_TABLE& table)
{
    QString text;
    text += u"<TABLE BORDER=1>\r\n <TR>\r\n";
    for (const QString& caption : table.Captions)
    {
        text += u"  <TH>";
        text += caption;
        text += u"</TH>\r\n";
    }
    text += u"</TR>\r\n";
    for (const QStringList& row : table.Rows)
    {
        if (row.isEmpty())
            continue;
        text += u" <TR>\r\n";
        for (qsizetype column = 0; column < table.Captions.size(); ++column)
        {
            text += u"  <TD>";
            AppendCellText(text, column < row.size() ? row.at(column) : QString());
            text += u"</TD>\r\n";
        }
        text += u" </TR>\r\n";
    }
    text += u"</TABLE>\r\n";
    return text;
}

QByteArray CReportWriter::EncodeReport(const QString& text)
{
    // Code unit by code unit, so that even an unpaired surrogate of a subject reaches the file as it was.
    return CUtf16Text::ByteOrderMark() + CUtf16Text::ToUtf16Le(text);
}

QString CReportWriter::ReportFileName(int counter)
{
    if (counter < 0)
        return QStringLiteral("HtmlReport.html");
    return QStringLiteral("HtmlReport(%1).html").arg(counter);
}

ST_REPORT_SAVE CReportWriter::SaveReport(const QString& folder, const ST_REPORT_TABLE& table)
{
    if (folder.isEmpty())
        return Failure(folder, ENOENT);
    const QByteArray bytes = EncodeReport(BuildReportText(table));
    const QDir dir(folder);
    for (int counter = -1; counter < INT_MAX; ++counter)
    {
        const QString path = dir.filePath(ReportFileName(counter));
        // The exclusive create takes the name only if nothing (file, folder or link) holds it at this
        // very moment, so a file that appeared after an earlier look is never replaced; half a report,
        // which would look like a whole one to the browser that opens it, is removed again.
        int error = 0;
        const CFileWrite::ENewFile written = CFileWrite::WriteExclusive(path, bytes, &error);
        if (written == CFileWrite::NEW_FILE_EXISTS)
            continue;
        if (written == CFileWrite::NEW_FILE_FAILED)
            return Failure(folder, error);
        ST_REPORT_SAVE result;
        result.Path = path;
        return result;
    }
    return Failure(folder, EEXIST);
}

QString CReportWriter::CheckReportFolder(const QString& folder)
{
    const QString shown = QDir::toNativeSeparators(folder);
    struct stat st;
    if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("The folder %1 does not exist.").arg(shown);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder; no report can be saved there.").arg(shown);
    if (CFileWrite::IsReadOnlyMedium(folder))
        return ReadOnlyFolderMessage();
    // Asked before the run, so that a report that cannot be saved is known before any mail changes.
    // access() also answers for root on a read-only mount, where the mode bits would say yes.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
    {
        const int error = errno;
        return QStringLiteral("No report can be saved in %1: %2").arg(shown, qt_error_string(error));
    }
    return {};
}
