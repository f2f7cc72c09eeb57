#pragma once

#include <QString>
#include <QWizardPage>

class CTaskInfo;

// What the seven pages of the task creation wizard share: the task object they write into, a header
// with a title, a line of guidance and the page's picture, and the activation call of the sheet.
class CWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    // picture names a header picture of the wizard's resources ("header-name").
    CWizardPage(CTaskInfo& task, const QString& title, const QString& subTitle, const QString& picture,
                QWidget* parent = nullptr);

    // Called by the sheet every time the page becomes the current one, by Next or by Back.
    virtual void OnSetActive();

protected:
    // Shows a refusal or a warning of the page in an OK box.
    static void ShowMessage(const QString& text);

    CTaskInfo& m_task;
};
