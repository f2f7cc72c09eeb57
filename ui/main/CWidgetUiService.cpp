/*
 * Answers the program's UI requests with Qt's own dialogs and hands paths and URLs to the desktop.
 * Each dialog blocks until the user has finished and takes its parent from Owner(). Cancelling
 * comes back as an empty text from the choosers, as no value from AskPassword, and as an answer
 * code from MessageBox.
 */
#include "ui/main/CWidgetUiService.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

namespace
{
// An open modal dialog comes first, so that a new box appears above it and not behind it. The
// result is null when no window of the program is active; the dialog then has no parent.
QWidget* Owner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

QMessageBox::Icon ToIcon(CUiService::EIcon icon)
{
    switch (icon)
    {
    case CUiService::ICON_INFORMATION:
        return QMessageBox::Information;
    case CUiService::ICON_WARNING:
        return QMessageBox::Warning;
    case CUiService::ICON_ERROR:
        return QMessageBox::Critical;
    case CUiService::ICON_QUESTION:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}
} // namespace

CUiService::EAnswer CWidgetUiService::MessageBox(const QString& text, EButtons buttons, EIcon icon)
{
    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    QMessageBox::StandardButton initial = QMessageBox::Ok;
    switch (buttons)
    {
    case BUTTONS_OK:
        break;
    case BUTTONS_OK_CANCEL:
        standard = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case BUTTONS_YES_NO:
        standard = QMessageBox::Yes | QMessageBox::No;
        initial = QMessageBox::Yes;
        break;
    }
    // The texts carry CR LF line ends; a label breaks lines at LF alone.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(ToIcon(icon), QCoreApplication::applicationName(), shown, standard, Owner());
    box.setDefaultButton(initial);
    switch (box.exec())
    {
    case QMessageBox::Ok:
        return ANSWER_OK;
    case QMessageBox::Yes:
        return ANSWER_YES;
    case QMessageBox::No:
        return ANSWER_NO;
    default:
        // Escape or the close button of a box with a Cancel or No button.
        return buttons == BUTTONS_YES_NO ? ANSWER_NO : buttons == BUTTONS_OK ? ANSWER_OK : ANSWER_CANCEL;
    }
}

QString CWidgetUiService::ChooseFolder(const QString& title)
{
    return QFileDialog::getExistingDirectory(Owner(), title, QDir::homePath(), QFileDialog::ShowDirsOnly);
}

QString CWidgetUiService::ChooseOpenFile(const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileName(Owner(), title, QString(), filter);
}

// Text without a scheme is taken as a path relative to the current folder: with "/w" current,
// "docs/../a.txt" becomes the file URL of "/w/a.txt".
QUrl CWidgetUiService::ToUrl(const QString& pathOrUrl)
{
    const QUrl url(pathOrUrl, QUrl::StrictMode);
    // A one-letter scheme would be a drive letter; a path is never taken for a URL.
    if (url.isValid() && url.scheme().size() > 1 && !pathOrUrl.startsWith(QLatin1Char('/')))
        return url;
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(pathOrUrl)));
}

bool CWidgetUiService::OpenWithSystem(const QString& pathOrUrl)
{
    return QDesktopServices::openUrl(ToUrl(pathOrUrl));
}

std::optional<QString> CWidgetUiService::AskPassword(const QString& prompt)
{
    // Stays without a value when the prompt is cancelled, so an empty password confirmed with OK
    // can be told from a cancel.
    std::optional<QString> answer;
    const auto ask = [&]()
    {
        bool ok = false;
        const QString text = QInputDialog::getText(Owner(), QCoreApplication::applicationName(), prompt,
                                                   QLineEdit::Password, QString(), &ok);
        if (ok)
            answer = text;
    };
    // Widgets may be used only on the GUI thread. Another thread waits until the prompt is
    // answered, which keeps the locals captured by reference alive; a blocking call from the GUI
    // thread to itself would deadlock.
    if (QThread::currentThread() == qApp->thread())
        ask();
    else
        QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
    return answer;
}
