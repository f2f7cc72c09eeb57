#include "ui/wizard/CDlgPleaseWait.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

CDlgPleaseWait::CDlgPleaseWait(Work work, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_work(std::move(work)), m_folder(new QLabel)
{
    setObjectName(QStringLiteral("pleaseWait"));
    setModal(true);
    m_folder->setObjectName(QStringLiteral("folderLabel"));
    m_folder->setMinimumWidth(440);
    // A long path must not widen the window on every folder.
    m_folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_folder->setTextFormat(Qt::PlainText);

    QFrame* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    QVBoxLayout* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(16, 18, 16, 18);
    inner->setSpacing(10);
    inner->addWidget(new QLabel(QStringLiteral("Please wait while getting folders information...")));
    inner->addWidget(m_folder);
    // A bar that keeps moving, so that a long folder shows the program is still at work.
    QProgressBar* busy = new QProgressBar;
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumHeight(8);
    inner->addWidget(busy);

    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    resize(480, sizeHint().height());
}

CDlgPleaseWait::~CDlgPleaseWait()
{
    if (m_thread)
    {
        m_thread->wait();
        delete m_thread;
    }
}

QString CDlgPleaseWait::FolderText() const
{
    return m_folder->text();
}

bool CDlgPleaseWait::IsWorking() const
{
    return m_thread && !m_thread->isFinished();
}

void CDlgPleaseWait::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_thread)
        return;
    // The label is reached only through queued calls, so the worker never touches a widget; the
    // destructor waits for the worker before the label goes.
    QLabel* label = m_folder;
    const auto showPath = [label](const QString& text)
    { QMetaObject::invokeMethod(label, "setText", Qt::QueuedConnection, Q_ARG(QString, text)); };
    m_thread = QThread::create([work = m_work, showPath] { work(showPath); });
    connect(m_thread, &QThread::finished, this, &CDlgPleaseWait::OnFoldersLoaded, Qt::QueuedConnection);
    m_thread->start();
}

void CDlgPleaseWait::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CDlgPleaseWait::closeEvent(QCloseEvent* event)
{
    if (IsWorking())
    {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CDlgPleaseWait::OnFoldersLoaded()
{
    m_thread->wait();
    accept();
}
