#include "run/CReportWriter.h"

#include "tasks/CTaskInfo.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace
{
const QString kCrLf = QStringLiteral("\r\n");

ST_REPORT_SAVE Failure(const QString& folder, int error)
{
    ST_REPORT_SAVE result;
    result.Error = QStringLiteral("The report could not be saved in %1: %2")
                       .arg(QDir::toNativeSeparators(folder), qt_error_string(error));
    return result;
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}
} // namespace

QString CReportWriter::ReadOnlyFolderMessage()
{
    return QStringLiteral("Please appropriate path for saving HTML file");
}

QString CReportWriter::EscapeCellText(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("&nbsp;");
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text)
    {
        switch (c.unicode())
        {
        case u'&':
            escaped += QLatin1String("&amp;");
            break;
        case u'<':
            escaped += QLatin1String("&lt;");
            break;
        case u'>':
            escaped += QLatin1String("&gt;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString CReportWriter::BuildReportText(const ST_REPORT_TABLE& table)
{
    QString text;
    text += QLatin1String("<TABLE BORDER=1>") + kCrLf;
    text += QLatin1String(" <TR>") + kCrLf;
    for (const QString& caption : table.Captions)
        text += QLatin1String("  <TH>") + caption + QLatin1String("</TH>") + kCrLf;
    text += QLatin1String("</TR>") + kCrLf;
    for (const QStringList& row : table.Rows)
    {
        if (row.isEmpty())
            continue;
        text += QLatin1String(" <TR>") + kCrLf;
        for (qsizetype column = 0; column < table.Captions.size(); ++column)
        {
            const QString cell = column < row.size() ? row.at(column) : QString();
            text += QLatin1String("  <TD>") + EscapeCellText(cell) + QLatin1String("</TD>") + kCrLf;
        }
        text += QLatin1String(" </TR>") + kCrLf;
    }
    text += QLatin1String("</TABLE>") + kCrLf;
    return text;
}

QByteArray CReportWriter::EncodeReport(const QString& text)
{
    // Code unit by code unit, so that even an unpaired surrogate of a subject reaches the file as it was.
    QByteArray bytes(2 + 2 * text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    *out++ = char(0xFF);
    *out++ = char(0xFE);
    for (const QChar c : text)
    {
        const char16_t unit = c.unicode();
        *out++ = char(unit & 0xFF);
        *out++ = char(unit >> 8);
    }
    return bytes;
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
        const QByteArray native = QFile::encodeName(path);
        // O_EXCL takes the name only if nothing (file, folder or link) holds it at this very moment, so
        // a file that appeared after an earlier look is never replaced.
        int fd;
        do
            fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return Failure(folder, errno);
        }
        bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
        int error = errno;
        if (::close(fd) != 0 && written)
        {
            written = false;
            error = errno;
        }
        if (!written)
        {
            // Half a report would look like a whole one to the browser that opens it.
            ::unlink(native.constData());
            return Failure(folder, error);
        }
        ST_REPORT_SAVE result;
        result.Path = path;
        return result;
    }
    return Failure(folder, EEXIST);
}

QString CReportWriter::CheckReportFolder(const QString& folder)
{
    return CTaskInfo::IsReadOnlyMedium(folder) ? ReadOnlyFolderMessage() : QString();
}
