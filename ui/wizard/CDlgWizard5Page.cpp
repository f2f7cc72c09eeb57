/*
 * Shows the comparison fields as check boxes and copies them into the task's criteria as 0 or 1.
 * The constructor sets the defaults and lays the boxes out. validatePage has nothing to refuse, so
 * it stores the states and returns true.
 */
#include "ui/wizard/CDlgWizard5Page.h"

#include "tasks/CTaskInfo.h"
#include "ui/controls/CCHKButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>

namespace
{
// The box has no parent yet; the page becomes its owner when the constructor adds it to the
// layout.
QCheckBox* Box(const QString& text, const QString& name)
{
    QCheckBox* box = new QCheckBox(text);
    box->setObjectName(name);
    return box;
}
} // namespace

CDlgWizard5Page::CDlgWizard5Page(CTaskInfo& task, QWidget* parent)
    : CWizardPage(
          task, QStringLiteral("Comparison criteria"),
          QStringLiteral("Choose which fields two items must share to count as duplicates. Body text and "
                         "subject are always compared."),
          QStringLiteral("header-criteria"), parent),
      m_bodyText(Box(QStringLiteral("Body text"), QStringLiteral("bodyText"))),
      m_ignoreFormat(Box(QStringLiteral("Ignore formatting while body text comparison"),
                         QStringLiteral("ignoreFormat"))),
      m_subject(Box(QStringLiteral("Subject"), QStringLiteral("subject"))),
      m_senderEmail(Box(QStringLiteral("Sender email"), QStringLiteral("senderEmail"))),
      m_senderName(Box(QStringLiteral("Sender name"), QStringLiteral("senderName"))),
      m_receiverNames(Box(QStringLiteral("Receiver name(s)"), QStringLiteral("receiverNames"))),
      m_internetHeader(Box(QStringLiteral("Internet header"), QStringLiteral("internetHeader"))),
      m_sendDate(Box(QStringLiteral("Date and time of sending"), QStringLiteral("sendDate"))),
      m_attachments(new CCHKButton(QStringLiteral("Attachment files"))), m_attachmentMethod(new QComboBox)
{
    m_attachments->setObjectName(QStringLiteral("attachments"));
    // Body text and subject are checked and then disabled, so the user can't clear them. Sender
    // email is checked too but stays enabled, and the remaining boxes start clear.
    m_bodyText->setChecked(true);
    m_bodyText->setEnabled(false);
    m_subject->setChecked(true);
    m_subject->setEnabled(false);
    m_senderEmail->setChecked(true);

    // A choice of attachment comparison that the design keeps but never shows or stores.
    m_attachmentMethod->setObjectName(QStringLiteral("attachmentMethod"));
    m_attachmentMethod->addItems({QStringLiteral("Compair by name and size only"),
                                  QStringLiteral("Compair by checksum (Slow process)")});
    // The toggled signal reports changes only, so the starting state must be set here to match the
    // clear attachments box.
    m_attachmentMethod->setEnabled(false);
    m_attachmentMethod->hide();
    // Enabling the combo box doesn't show it; it stays hidden whatever the attachments box says.
    connect(m_attachments, &QCheckBox::toggled, m_attachmentMethod, &QComboBox::setEnabled);

    QGridLayout* grid = new QGridLayout(this);
    grid->setContentsMargins(40, 4, 40, 0);
    grid->setVerticalSpacing(5);
    grid->setColumnMinimumWidth(0, 20);
    // The counter gives each widget the next row: body text 0, ignore formatting 1, subject to
    // attachments 2 to 8, the attachment method 9. It ends at 10, an empty row that takes the
    // spare height. Ignore formatting starts in column 1, so the 20 pixels of column 0 indent it
    // under body text.
    int row = 0;
    grid->addWidget(m_bodyText, row++, 0, 1, 2);
    grid->addWidget(m_ignoreFormat, row++, 1);
    for (QCheckBox* box : {m_subject, m_senderEmail, m_senderName, m_receiverNames, m_internetHeader,
                           m_sendDate, m_attachments})
        grid->addWidget(box, row++, 0, 1, 2);
    grid->addWidget(m_attachmentMethod, row++, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
}

bool CDlgWizard5Page::validatePage()
{
    // A reference, so each assignment goes straight into the task. A disabled box still reports
    // its check mark, hence body text and subject are stored as 1.
    ST_COMPARE_INFO& criteria = m_task.Criteria;
    criteria.CompareText = m_bodyText->isChecked() ? 1 : 0;
    criteria.CompareSubject = m_subject->isChecked() ? 1 : 0;
    criteria.CompareSenderEmail = m_senderEmail->isChecked() ? 1 : 0;
    criteria.CompareSenderName = m_senderName->isChecked() ? 1 : 0;
    criteria.CompareReceiverName = m_receiverNames->isChecked() ? 1 : 0;
    criteria.CompareInternetHeader = m_internetHeader->isChecked() ? 1 : 0;
    criteria.CompareSendDate = m_sendDate->isChecked() ? 1 : 0;
    criteria.CompareAttachment = m_attachments->isChecked() ? 1 : 0;
    criteria.IgnoreBodyFormat = m_ignoreFormat->isChecked() ? 1 : 0;
    return true;
}
