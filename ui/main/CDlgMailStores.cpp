#include "ui/main/CDlgMailStores.h"

#include "base/CUiService.h"
#include "mailstore/backend/CStoreError.h"
#include "ui/controls/CResources.h"
#include "ui/main/CMailProfileWriter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
void Say(const QString& text, CUiService::EIcon icon = CUiService::ICON_WARNING)
{
    CUiService::Instance().MessageBox(text, CUiService::BUTTONS_OK, icon);
}

QString LayoutText(const QString& layout)
{
    if (layout == QLatin1String("maildir++"))
        return QStringLiteral("Maildir++");
    if (layout == QLatin1String("nested"))
        return QStringLiteral("Nested");
    return QStringLiteral("Detected");
}
} // namespace

CDlgMailStores::CDlgMailStores(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Mail Stores"));
    setObjectName(QStringLiteral("mailStoresDialog"));

    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("The mail stores that tasks search, in the order they are searched. "
                                  "Removing a store from this list leaves its mail untouched."),
                   this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("storeList"));
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Location"),
                             QStringLiteral("Layout")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_list->setColumnWidth(0, 150);
    m_list->setColumnWidth(1, 70);
    m_list->setColumnWidth(3, 90);
    m_list->setMinimumHeight(150);
    layout->addWidget(m_list, 1);

    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch(1);
    m_remove = new QPushButton(CResources::Icon(QStringLiteral("remove-task")),
                               QStringLiteral("&Remove Store"), this);
    m_remove->setObjectName(QStringLiteral("removeStoreButton"));
    m_remove->setAutoDefault(false);
    listButtons->addWidget(m_remove);
    layout->addLayout(listButtons);

    auto* addBox = new QGroupBox(QStringLiteral("Add a Maildir store"), this);
    auto* form = new QFormLayout(addBox);
    m_name = new QLineEdit(addBox);
    m_name->setObjectName(QStringLiteral("storeNameEdit"));
    m_name->setPlaceholderText(QStringLiteral("for example: Personal Folders"));
    form->addRow(QStringLiteral("&Name:"), m_name);
    auto* pathRow = new QHBoxLayout;
    m_path = new QLineEdit(addBox);
    m_path->setObjectName(QStringLiteral("storePathEdit"));
    m_path->setPlaceholderText(
        QStringLiteral("the folder that holds cur, new and tmp, or the top of a nested tree"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), addBox);
    browse->setObjectName(QStringLiteral("browseButton"));
    browse->setAutoDefault(false);
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);
    auto* pathLabel = new QLabel(QStringLiteral("&Folder:"), addBox);
    pathLabel->setBuddy(m_path);
    form->addRow(pathLabel, pathRow);
    m_layout = new QComboBox(addBox);
    m_layout->setObjectName(QStringLiteral("storeLayoutBox"));
    m_layout->addItem(QStringLiteral("Detect automatically"), QString());
    m_layout->addItem(QStringLiteral("Maildir++ (sub-folders as .Name beside cur, new and tmp)"),
                      QStringLiteral("maildir++"));
    m_layout->addItem(QStringLiteral("Nested (each folder a directory)"), QStringLiteral("nested"));
    form->addRow(QStringLiteral("&Layout:"), m_layout);
    m_add =
        new QPushButton(CResources::Icon(QStringLiteral("add-task")), QStringLiteral("&Add Store"), addBox);
    m_add->setObjectName(QStringLiteral("addStoreButton"));
    m_add->setAutoDefault(false);
    auto* addRow = new QHBoxLayout;
    addRow->addStretch(1);
    addRow->addWidget(m_add);
    form->addRow(addRow);
    layout->addWidget(addBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_remove, &QPushButton::clicked, this, &CDlgMailStores::OnRemoveStore);
    connect(m_add, &QPushButton::clicked, this, &CDlgMailStores::OnAddStore);
    connect(browse, &QPushButton::clicked, this, &CDlgMailStores::OnBrowse);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CDlgMailStores::UpdateButtons);

    resize(640, 460);
    m_file = CMailProfileWriter::ProfilePath();
    UpdateButtons();
}

bool CDlgMailStores::LoadProfile()
{
    m_file = CMailProfileWriter::ProfilePath();
    try
    {
        // With no file yet, the profile in effect (the default store, when there is one) is the start;
        // a profile file named by $QUORVEL_PROFILE that does not exist yet starts empty.
        if (QFileInfo::exists(m_file))
            m_stores = CMailProfile::LoadFile(m_file).Stores();
        else if (qEnvironmentVariableIsEmpty("QUORVEL_PROFILE"))
            m_stores = CMailProfile::Load().Stores();
        else
            m_stores.clear();
    }
    catch (const CStoreError& error)
    {
        Say(QStringLiteral("The mail-store profile cannot be read, so it is left as it is:\n%1")
                .arg(error.Message()),
            CUiService::ICON_ERROR);
        m_stores.clear();
        FillList();
        return false;
    }
    FillList();
    return true;
}

void CDlgMailStores::FillList()
{
    m_list->clear();
    for (const ST_PROFILE_STORE& store : m_stores)
    {
        const bool maildir = store.Type == QLatin1String("maildir");
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, store.Name);
        item->setText(1, maildir ? QStringLiteral("Maildir") : QStringLiteral("IMAP"));
        item->setText(2, maildir ? QDir::toNativeSeparators(store.Path)
                                 : QStringLiteral("%1@%2:%3").arg(store.User, store.Host).arg(store.Port));
        item->setText(3, maildir ? LayoutText(store.Layout) : QString());
        item->setIcon(0, CResources::Icon(QStringLiteral("envelope-closed")));
        item->setToolTip(2, item->text(2));
    }
    UpdateButtons();
}

void CDlgMailStores::UpdateButtons()
{
    m_remove->setEnabled(!m_list->selectedItems().isEmpty());
}

bool CDlgMailStores::Save(const QList<ST_PROFILE_STORE>& stores)
{
    QString error;
    if (!CMailProfileWriter::Write(m_file, stores, &error))
    {
        Say(error, CUiService::ICON_ERROR);
        return false;
    }
    m_stores = stores;
    FillList();
    return true;
}

void CDlgMailStores::OnAddStore()
{
    ST_PROFILE_STORE store;
    store.Name = m_name->text().trimmed();
    store.Type = QStringLiteral("maildir");
    QString path = m_path->text().trimmed();
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    store.Path = path.isEmpty() ? QString() : QDir::cleanPath(path);
    store.Layout = m_layout->currentData().toString();

    QString problem = CMailProfileWriter::CheckStore(store);
    if (problem.isEmpty() && !QFileInfo(store.Path).isDir())
        problem = QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(store.Path));
    if (problem.isEmpty())
    {
        // Tasks find a store by its name, so two stores must not share one.
        for (const ST_PROFILE_STORE& other : m_stores)
        {
            if (other.Name.compare(store.Name, Qt::CaseInsensitive) == 0)
                problem = QStringLiteral("The profile already has a store named \"%1\".").arg(other.Name);
        }
    }
    if (!problem.isEmpty())
    {
        Say(problem);
        return;
    }
    QList<ST_PROFILE_STORE> stores = m_stores;
    stores.append(store);
    if (Save(stores))
    {
        m_name->clear();
        m_path->clear();
        m_layout->setCurrentIndex(0);
        m_list->setCurrentItem(m_list->topLevelItem(m_list->topLevelItemCount() - 1));
    }
}

void CDlgMailStores::OnRemoveStore()
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = m_list->indexOfTopLevelItem(selected.first());
    if (row < 0 || row >= m_stores.size())
        return;
    const QString question =
        QStringLiteral("Do you want to remove the store \"%1\" from the profile?\r\nIts mail is not deleted.")
            .arg(m_stores.at(row).Name);
    if (CUiService::Instance().MessageBox(question, CUiService::BUTTONS_YES_NO, CUiService::ICON_QUESTION) !=
        CUiService::ANSWER_YES)
        return;
    QList<ST_PROFILE_STORE> stores = m_stores;
    stores.removeAt(row);
    Save(stores);
}

void CDlgMailStores::OnBrowse()
{
    const QString folder =
        CUiService::Instance().ChooseFolder(QStringLiteral("Select the Maildir folder of the store"));
    if (folder.isEmpty())
        return;
    m_path->setText(QDir::toNativeSeparators(folder));
    if (m_name->text().trimmed().isEmpty())
        m_name->setText(QFileInfo(folder).fileName());
}
