/*
 * Shows the finished task as read-only text, rebuilt whenever OnSetActive runs, so changes made
 * after going back appear here.
 */
#include "ui/wizard/CDlgWizard6Page.h"

#include "tasks/CTaskFile.h"
#include "tasks/CTaskInfo.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

CDlgWizard6Page::CDlgWizard6Page(CTaskInfo& task, QWidget* parent)
    : CWizardPage(
          task, QStringLiteral("Summary"),
          QStringLiteral("Check the task below, then click Finish to save it. Click Back to change it."),
          QStringLiteral("header-summary"), parent),
      m_summary(new QPlainTextEdit)
{
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setReadOnly(true);
    // Long lines scroll sideways instead of wrapping, which keeps the summary's own line layout.
    m_summary->setLineWrapMode(QPlainTextEdit::NoWrap);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_summary);
    setFinalPage(true);
}

void CDlgWizard6Page::OnSetActive()
{
    // The callback captures this, so the page must still exist when it runs. It copies the text
    // first because replace changes a string in place.
    CTaskFile::ShowSummary(m_task,
                           [this](const QString& text)
                           {
                               // The summary's lines end in CR LF; the editor takes LF only.
                               m_summary->setPlainText(
                                   QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
                           });
}

QString CDlgWizard6Page::SummaryText() const
{
    return m_summary->toPlainText();
}
