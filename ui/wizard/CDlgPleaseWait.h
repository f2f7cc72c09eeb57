#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QThread;

// The small modal window shown while the folder tree is read: it runs the reading on a worker thread,
// shows each folder path the worker reports, refuses Esc, Enter and closing while it works, and ends
// itself (accepted) when the worker is done.
class CDlgPleaseWait : public QDialog
{
    Q_OBJECT

public:
    // The work to run on the worker thread; it reports folder paths through the function it is given,
    // which may be called from any thread.
    using Work = std::function<void(const std::function<void(const QString&)>& showPath)>;

    explicit CDlgPleaseWait(Work work, QWidget* parent = nullptr);

    // Waits for the worker when it still runs.
    ~CDlgPleaseWait() override;

    // The folder path shown last.
    QString FolderText() const;

    // True while the worker runs.
    bool IsWorking() const;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnFoldersLoaded();

    Work m_work;
    QLabel* m_folder;
    QThread* m_thread = nullptr;
};
