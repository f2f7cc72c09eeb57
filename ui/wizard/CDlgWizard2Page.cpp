/*
 * Lets the user check folders in a tree and order the checked ones in a list, which becomes the
 * task's search order. The first activation loads the tree through a wait dialog and a worker
 * thread; OnFoldersLoaded then builds the items and the lookup from tree item to folder record.
 * After each user change to the checks, SyncFolderList brings the list in line without disturbing
 * the order. m_settingChecks is raised while code changes items, because itemChanged fires for
 * those changes too. On Next, validatePage turns the rows back into folder records through the
 * tree item stored in each cell.
 */
#include "ui/wizard/CDlgWizard2Page.h"

#include "tasks/CTaskChecks.h"
#include "tasks/CTaskInfo.h"
#include "ui/wizard/CDlgPleaseWait.h"
#include "ui/wizard/CFolderTreeRecord.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
// The icon number of the list rows; FolderImage maps it to the plain folder picture, whatever icon
// the folder has in the tree.
constexpr int kListRowImage = 3;
// A list cell keeps the address of its tree item here, as a number. It stays usable only as long
// as the tree keeps that item.
constexpr int kHandleRole = Qt::UserRole;

QPushButton* IconButton(const QString& text, const QString& picture, const QString& name)
{
    QPushButton* button =
        new QPushButton(QIcon(QStringLiteral(":/wizard/images/") + picture + QStringLiteral(".png")), text);
    button->setObjectName(name);
    return button;
}

// Gives null for a missing cell and for one without a stored address. validatePage uses the result
// only as a lookup key.
QTreeWidgetItem* Handle(const QTableWidgetItem* row)
{
    return row ? reinterpret_cast<QTreeWidgetItem*>(row->data(kHandleRole).value<quintptr>()) : nullptr;
}

// Depth first, parents before children, siblings in tree order.
template <typename Visit> void WalkTree(QTreeWidgetItem* item, const Visit& visit)
{
    visit(item);
    for (int i = 0; i < item->childCount(); ++i)
        WalkTree(item->child(i), visit);
}
} // namespace

CDlgWizard2Page::CDlgWizard2Page(CTaskInfo& task, QWidget* parent)
    : CWizardPage(
          task, QStringLiteral("Folders to search"),
          QStringLiteral("Check the folders to search. The list on the right is the order in which they "
                         "are searched; move a folder with Up and Down. Of equal mails in one folder the "
                         "first stored stays untouched; across folders, the one in the folder listed "
                         "first."),
          QStringLiteral("header-folders"), parent),
      m_tree(new QTreeWidget), m_list(new QTableWidget(0, 1)),
      m_up(IconButton(QStringLiteral("U&p"), QStringLiteral("button-up"), QStringLiteral("up"))),
      m_down(IconButton(QStringLiteral("&Down"), QStringLiteral("button-down"), QStringLiteral("down"))),
      m_remove(new QPushButton(QStringLiteral("&Remove"))),
      m_selectAll(IconButton(QStringLiteral("&Select All"), QStringLiteral("button-select-all"),
                             QStringLiteral("selectAll"))),
      m_unselectAll(IconButton(QStringLiteral("&Unselect All"), QStringLiteral("button-unselect-all"),
                               QStringLiteral("unselectAll")))
{
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setRootIsDecorated(true);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setUniformRowHeights(true);

    m_list->setObjectName(QStringLiteral("selectedList"));
    m_list->setHorizontalHeaderLabels({QStringLiteral("Selected Store Folder Name")});
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->horizontalHeader()->setSectionsClickable(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->setIconSize(QSize(16, 16));
    m_list->setWordWrap(false);

    // The design keeps a Remove button here without any use; it stays hidden.
    m_remove->setObjectName(QStringLiteral("removeFolder"));
    m_remove->hide();

    QHBoxLayout* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(m_selectAll);
    buttons->addWidget(m_unselectAll);
    buttons->addStretch(1);
    buttons->addWidget(m_up);
    buttons->addWidget(m_down);
    buttons->addWidget(m_remove);

    QHBoxLayout* views = new QHBoxLayout;
    views->setSpacing(8);
    views->addWidget(m_tree, 43);
    views->addWidget(m_list, 57);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addLayout(buttons);
    layout->addLayout(views, 1);

    // This signal also fires for text, icon and check changes made by code, hence the
    // m_settingChecks test in the slot.
    connect(m_tree, &QTreeWidget::itemChanged, this, &CDlgWizard2Page::OnItemChanged);
    connect(m_selectAll, &QPushButton::clicked, this, [this] { OnSelectAll(Qt::Checked); });
    connect(m_unselectAll, &QPushButton::clicked, this, [this] { OnSelectAll(Qt::Unchecked); });
    connect(m_up, &QPushButton::clicked, this, [this] { OnMove(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { OnMove(1); });
}

CDlgWizard2Page::~CDlgWizard2Page() = default;

// A number without a picture falls back to 10, the mail folder: 2, for instance, gives the same
// icon as 10. The cache is keyed by the number after the fallback, so unknown numbers share one
// entry. It is static and unlocked, so call this from the window's thread only.
QIcon CDlgWizard2Page::FolderImage(int index)
{
    static const QHash<int, QString> kPictures = {
        {0, QStringLiteral("folder-store")}, {1, QStringLiteral("folder-calendar")},
        {3, QStringLiteral("folder-plain")}, {4, QStringLiteral("folder-journal")},
        {5, QStringLiteral("folder-note")},  {8, QStringLiteral("folder-task")},
        {10, QStringLiteral("folder-mail")}, {11, QStringLiteral("folder-contact")},
    };
    static QHash<int, QIcon> cache;
    const int known = kPictures.contains(index) ? index : 10;
    auto it = cache.find(known);
    if (it == cache.end())
        it = cache.insert(known, QIcon(QStringLiteral(":/wizard/images/") + kPictures.value(known) +
                                       QStringLiteral(".png")));
    return it.value();
}

// Coming back to the page keeps the checks and the order, since a filled tree is not loaded again.
// After a failed start of the session the tree is still empty, so the next activation tries once
// more.
void CDlgWizard2Page::OnSetActive()
{
    if (m_tree->topLevelItemCount() == 0 && !m_loading)
        LoadFolders();
}

// Returns before the tree is filled: open() does not block, and the rest happens in
// OnFoldersLoaded. Until then m_loading prevents a second load and the page is disabled.
void CDlgWizard2Page::LoadFolders()
{
    m_folders.clear();
    m_folderIndex.clear();
    m_loading = true;

    // The record is shared with the worker, so that it outlives the page should the page go first.
    const auto record = std::make_shared<CFolderTreeRecord>();
    CDlgPleaseWait* wait = new CDlgPleaseWait(
        [record](const std::function<void(const QString&)>& showPath)
        {
            record->OnStatus = showPath;
            record->LoadFolderTreeForWizard();
            // The record outlives the wait dialog, while the callback refers to that dialog's
            // label, so it is dropped as soon as the reading ends.
            record->OnStatus = nullptr;
        },
        window());
    wait->setAttribute(Qt::WA_DeleteOnClose);
    setEnabled(false);
    // With the page as context object the connection ends with the page, so the handler cannot run
    // on a deleted one.
    connect(wait, &QDialog::accepted, this, [this, record] { OnFoldersLoaded(record); });
    wait->open();
}

void CDlgWizard2Page::OnFoldersLoaded(const std::shared_ptr<CFolderTreeRecord>& record)
{
    m_loading = false;
    setEnabled(true);
    if (!record->SessionStarted)
    {
        ShowMessage(QStringLiteral("Please make sure outlook is installed and configured properly"));
        return;
    }

    // Without the guard, the changes made to each new item would run the list update over a
    // half-built tree.
    m_settingChecks = true;
    QList<QTreeWidgetItem*> items;
    items.reserve(record->Nodes.size());
    for (const CFolderTreeRecord::ST_NODE& node : std::as_const(record->Nodes))
    {
        // Parent is a position in Nodes, and items grows in step with Nodes, so a parent has to
        // come before its children. For parents -1, 0, 1 the result is a chain of three; a parent
        // out of range or not yet built makes a top-level item.
        QTreeWidgetItem* parent =
            node.Parent >= 0 && node.Parent < items.size() ? items.at(node.Parent) : nullptr;
        QTreeWidgetItem* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, node.Name);
        item->setIcon(0, FolderImage(node.Icon));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, node.Checked ? Qt::Checked : Qt::Unchecked);
        items.append(item);
    }
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        m_tree->topLevelItem(i)->setExpanded(true);
    m_settingChecks = false;

    const ST_FOLDER_TREE& tree = record->Tree;
    m_folders = tree.Folders;
    for (qsizetype i = 0; i < m_folders.size(); ++i)
    {
        // TreeItem is again a position in Nodes. The map leads from the item to the folder's place
        // in m_folders, and the first folder wins if several name the same item.
        const int handle = m_folders.at(i).TreeItem;
        const QTreeWidgetItem* item = handle >= 0 && handle < items.size() ? items.at(handle) : nullptr;
        if (!m_folderIndex.contains(item))
            m_folderIndex.insert(item, int(i));
    }

    QSet<QString> seen;
    m_identicalStoreNames = false;
    for (const QString& name : tree.StoreNames)
    {
        // Names that differ only in case count as identical, so "Archive" and "ARCHIVE" set the
        // flag that makes validatePage show its warning.
        const QString upper = name.toUpper();
        if (seen.contains(upper))
            m_identicalStoreNames = true;
        seen.insert(upper);
    }
    // The guard held back the updates during the build, so folders that arrive already checked
    // enter the list here.
    SyncFolderList();
}

// Climbs from the item to its top-level ancestor and puts each name in front, with a backslash
// after every part: Inbox below Mailbox gives "Mailbox\Inbox\". A null item gives an empty path.
QString CDlgWizard2Page::FolderPath(const QTreeWidgetItem* item)
{
    QString path;
    for (; item; item = item->parent())
        path.prepend(item->text(0) + QLatin1Char('\\'));
    return path;
}

// Sets everything below the item but not the item itself; callers see to that one.
void CDlgWizard2Page::SetSubtreeCheck(QTreeWidgetItem* item, Qt::CheckState state)
{
    if (!item)
        return;
    const bool wasSetting = m_settingChecks;
    m_settingChecks = true;
    for (int i = 0; i < item->childCount(); ++i)
    {
        QTreeWidgetItem* child = item->child(i);
        child->setCheckState(0, state);
        SetSubtreeCheck(child, state);
    }
    // Puts back the earlier value instead of false: this method calls itself and also runs inside
    // OnSelectAll, and clearing the flag on an inner return would let the remaining changes
    // through to the slot.
    m_settingChecks = wasSetting;
}

// The descendants change under the guard, so one click costs one list update, however large the
// subtree.
void CDlgWizard2Page::OnItemChanged(QTreeWidgetItem* item, int column)
{
    // A click on the check box or Space has already toggled the item; its subtree follows it.
    if (m_settingChecks || column != 0)
        return;
    SetSubtreeCheck(item, item->checkState(0));
    SyncFolderList();
}

void CDlgWizard2Page::OnSelectAll(Qt::CheckState state)
{
    m_settingChecks = true;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
    {
        m_tree->topLevelItem(i)->setCheckState(0, state);
        SetSubtreeCheck(m_tree->topLevelItem(i), state);
    }
    m_settingChecks = false;
    SyncFolderList();
}

// Matches the rows to the checked folders by path and count, so the user's order survives. With
// rows A, B, C, unchecking B and checking D gives A, C, D.
void CDlgWizard2Page::SyncFolderList()
{
    QStringList walkPaths;
    QList<QTreeWidgetItem*> walkItems;
    QHash<QString, int> available; // how many checked folders have each path
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
    {
        WalkTree(m_tree->topLevelItem(i),
                 [&](QTreeWidgetItem* item)
                 {
                     // Top-level items are left out even when checked; only folders below them
                     // become rows.
                     if (!item->parent() || item->checkState(0) != Qt::Checked)
                         return;
                     const QString path = FolderPath(item);
                     if (path.isEmpty())
                         return;
                     walkPaths.append(path);
                     walkItems.append(item);
                     ++available[path];
                 });
    }

    // Rows whose path is still checked keep their place, each using up one checked folder of that
    // path; the others go.
    QHash<QString, int> kept;
    for (int row = 0; row < m_list->rowCount();)
    {
        const QString text = m_list->item(row, 0) ? m_list->item(row, 0)->text() : QString();
        // The lookup creates a zero entry for a path that is no longer checked, which sends its
        // row to the removal branch.
        int& left = available[text];
        if (left > 0)
        {
            --left;
            ++kept[text];
            ++row;
        }
        else
        {
            // The row number stays, because the next row has just moved into this place.
            m_list->removeRow(row);
        }
    }

    // The checked folders not matched by a row are appended in walk order; a row is bound to the first
    // folder of its path, as equal paths of two stores cannot be told apart by their text.
    QHash<QString, int> skipped;
    QHash<QString, QTreeWidgetItem*> firstItem;
    for (qsizetype i = 0; i < walkPaths.size(); ++i)
    {
        const QString& path = walkPaths.at(i);
        if (!firstItem.contains(path))
            firstItem.insert(path, walkItems.at(i));
        int& done = skipped[path];
        // Passes over as many folders of a path as rows were kept for it. If a path is checked
        // twice and one row was kept, the first is skipped and the second gets a new row.
        if (done < kept.value(path))
        {
            ++done;
            continue;
        }
        AppendRow(path, firstItem.value(path));
    }
}

// The address is stored as an integer so that it fits a QVariant; Handle turns it back. Kept rows
// are not rebuilt and so retain the address given here.
void CDlgWizard2Page::AppendRow(const QString& path, QTreeWidgetItem* item)
{
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    QTableWidgetItem* cell = new QTableWidgetItem(FolderImage(kListRowImage), path);
    cell->setData(kHandleRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    m_list->setItem(row, 0, cell);
}

// Moves the selected row by delta, -1 for Up and 1 for Down. At either end of the list nothing
// happens and no message appears.
void CDlgWizard2Page::OnMove(int delta)
{
    const QList<QTableWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
    {
        ShowMessage(QStringLiteral("Please select item to move"));
        return;
    }
    const int row = selected.first()->row();
    const int target = row + delta;
    if (target < 0 || target >= m_list->rowCount())
        return;
    // Taken out first, because removeRow deletes the cells still in the row, and the stored tree
    // item would go with them.
    QTableWidgetItem* cell = m_list->takeItem(row, 0);
    m_list->removeRow(row);
    // The target needs no correction after the removal. Moving row 2 of 4 down leaves three rows,
    // and inserting at 3 puts it last.
    m_list->insertRow(target);
    m_list->setItem(target, 0, cell);
    // The selection follows the folder, so pressing the button again moves the same one further.
    m_list->setCurrentCell(target, 0);
    m_list->selectRow(target);
    m_list->setFocus();
}

bool CDlgWizard2Page::validatePage()
{
    const QString refusal = TaskChecks::FolderCount(m_list->rowCount());
    if (!refusal.isEmpty())
    {
        ShowMessage(refusal);
        return false;
    }
    // Only a warning: the user is told and the page still goes on.
    if (m_identicalStoreNames)
        ShowMessage(TaskChecks::IdenticalStoreNamesWarning());

    QList<ST_TASK_FOLDER> folders;
    for (int row = 0; row < m_list->rowCount(); ++row)
    {
        const QTableWidgetItem* cell = m_list->item(row, 0);
        ST_TASK_FOLDER folder;
        folder.Path = cell ? cell->text() : QString();
        // Found by tree item and not by path text. If there is no match, the folder goes into the
        // task with its path alone and the other fields at their defaults.
        const int index = m_folderIndex.value(Handle(cell), -1);
        if (index >= 0)
        {
            const ST_TREE_FOLDER& known = m_folders.at(index);
            folder.StoreId = known.StoreId;
            folder.EntryId = known.EntryId;
            folder.StoreName = known.StoreName;
        }
        folders.append(folder);
    }
    // Replaces the task's whole list in row order, so going back and pressing Next again does not
    // pile up folders. A refused page leaves the former list as it was.
    m_task.SelectedFolders = folders;
    return true;
}
