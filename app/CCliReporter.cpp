/*
 * Shows a run on a stream while it fills the two grid models that the reports are made from. Rows
 * are printed late, because a row's status and count can still change until the next row begins.
 * Finish() therefore has to print what is left. On a terminal one more line shows the current
 * state and is wiped before a row is printed over it.
 */
#include "app/CCliReporter.h"

#include <unistd.h>

CCliReporter::CCliReporter(std::FILE* out) : m_out(out), m_live(isatty(fileno(out)) != 0)
{
    m_sinceLive.start();
}

int CCliReporter::AddProgressRow(const QString& folderText)
{
    // A row is final once the next one starts.
    for (; m_printed < m_progress.rowCount(); ++m_printed)
        PrintRow(m_printed);
    return m_progress.AddProgressRow(folderText);
}

void CCliReporter::SetProgressStatus(int row, const QString& text, RunColour colour)
{
    m_progress.SetProgressStatus(row, text, colour);
    UpdateLiveLine(false);
}

void CCliReporter::SetProgressCount(int row, int count, RunColour colour)
{
    m_progress.SetProgressCount(row, count, colour);
}

void CCliReporter::SetProgressPercent(int percent)
{
    m_percent = percent;
    UpdateLiveLine(false);
}

void CCliReporter::AddResultRow(const ST_RESULT_ROW& row)
{
    m_results.AddResultRow(row);
}

void CCliReporter::Finish()
{
    // The last row has no successor that would make it final, so it is printed here.
    for (; m_printed < m_progress.rowCount(); ++m_printed)
        PrintRow(m_printed);
    ClearLiveLine();
}

void CCliReporter::PrintRow(int row)
{
    // Wiped first, or the row would be appended to the live text.
    ClearLiveLine();
    const QString line = m_progress.CellText(row, CProgressGridModel::COL_FOLDER_NAME) + QLatin1Char('\t') +
                         m_progress.CellText(row, CProgressGridModel::COL_STATUS) + QLatin1Char('\t') +
                         m_progress.CellText(row, CProgressGridModel::COL_DUPLICATES) + QLatin1Char('\n');
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}

void CCliReporter::UpdateLiveLine(bool force)
{
    // Redraws at most once in 100 ms unless forced, so that quick updates do not flood the
    // terminal.
    if (!m_live || m_progress.rowCount() == 0 || (!force && m_sinceLive.elapsed() < 100))
        return;
    m_sinceLive.restart();
    const int row = m_progress.rowCount() - 1;
    QString text = QStringLiteral("%1%  %2: %3")
                       .arg(m_percent, 3)
                       .arg(m_progress.CellText(row, CProgressGridModel::COL_FOLDER_NAME),
                            m_progress.CellText(row, CProgressGridModel::COL_STATUS));
    // Kept to 78 characters, the last being an ellipsis: a wrapped line could not be wiped as one.
    if (text.size() > 78)
        text = text.left(77) + QChar(0x2026);
    const QByteArray bytes = (QStringLiteral("\r\x1b[K") + text).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
    m_liveShown = true;
}

void CCliReporter::ClearLiveLine()
{
    if (!m_liveShown)
        return;
    std::fputs("\r\x1b[K", m_out);
    m_liveShown = false;
}
