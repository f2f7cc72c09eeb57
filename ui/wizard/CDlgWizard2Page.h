#pragma once

#include "engine/COstrelOutlookFile.h"
#include "ui/wizard/CWizardPage.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QStringList>

#include <memory>

class CFolderTreeRecord;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The folder page, third in the sheet: every store of the profile as a tree of folders with check
// boxes, beside it the checked folders in the order the run visits them, which the user can change.
class CDlgWizard2Page : public CWizardPage
{
    Q_OBJECT

public:
    explicit CDlgWizard2Page(CTaskInfo& task, QWidget* parent = nullptr);
    ~CDlgWizard2Page() override;

    // Loads the tree behind the wait dialog when it is empty (the first time, or after a failed load).
    void OnSetActive() override;

    // Next: refuses an empty list; warns about stores of the same name; stores the listed folders'
    // paths, store ids, entry ids and store names in list order.
    bool validatePage() override;

    // Gives every descendant of item (not item itself) the check state, depth first.
    void SetSubtreeCheck(QTreeWidgetItem* item, Qt::CheckState state);

    // Makes the list equal to the checked folders: rows of folders no longer checked go, rows of
    // folders still checked keep their place, newly checked folders are appended in tree order.
    void SyncFolderList();

    // The path text of a tree item: the texts from its store down to it, each followed by "\".
    static QString FolderPath(const QTreeWidgetItem* item);

    // The picture of an image index of the loader (0 store, 3 list row, 10 mail folder, ...).
    static QIcon FolderImage(int index);

    // True when two stores of the profile have the same name, letter case ignored.
    bool HasIdenticalStoreNames() const { return m_identicalStoreNames; }

private:
    void LoadFolders();
    void OnFoldersLoaded(const std::shared_ptr<CFolderTreeRecord>& record);
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void OnSelectAll(Qt::CheckState state);
    void OnMove(int delta);
    void AppendRow(const QString& path, QTreeWidgetItem* item);

    QTreeWidget* m_tree;
    QTableWidget* m_list;
    QPushButton* m_up;
    QPushButton* m_down;
    QPushButton* m_remove;
    QPushButton* m_selectAll;
    QPushButton* m_unselectAll;

    // The folders in the order the loader visited them, and each tree item's first place among them.
    QList<ST_TREE_FOLDER> m_folders;
    QHash<const QTreeWidgetItem*, int> m_folderIndex;
    bool m_identicalStoreNames = false;
    bool m_loading = false;
    bool m_settingChecks = false;
};
