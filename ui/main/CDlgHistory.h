#pragma once

#include <QDialog>

class QPushButton;
class QTreeWidget;

// The History window: the runs that changed mail, oldest first, each with its start time, task,
// number of changes and whether it was undone; the selected run can be undone.
class CDlgHistory : public QDialog
{
    Q_OBJECT

public:
    explicit CDlgHistory(QWidget* parent = nullptr);

    // Reads the runs again.
    void Refresh();

private:
    void OnSelectionChanged();
    void OnUndo();

    QTreeWidget* m_list = nullptr;
    QPushButton* m_undo = nullptr;
};
