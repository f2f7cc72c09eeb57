#pragma once

#include "ui/wizard/CWizardPage.h"

class QCheckBox;
class QComboBox;

// The criteria page, sixth in the sheet: the fields two items must share to count as duplicates.
// "Body text" and "Subject" are always on; "Sender email" is on unless the user clears it.
class CDlgWizard5Page : public CWizardPage
{
    Q_OBJECT

public:
    explicit CDlgWizard5Page(CTaskInfo& task, QWidget* parent = nullptr);

    // Next: stores the nine boxes into the task's criteria.
    bool validatePage() override;

private:
    QCheckBox* m_bodyText;
    QCheckBox* m_ignoreFormat;
    QCheckBox* m_subject;
    QCheckBox* m_senderEmail;
    QCheckBox* m_senderName;
    QCheckBox* m_receiverNames;
    QCheckBox* m_internetHeader;
    QCheckBox* m_sendDate;
    QCheckBox* m_attachments;
    QComboBox* m_attachmentMethod;
};
