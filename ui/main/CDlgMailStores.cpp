/*
 * Shows the profile's stores and edits them through two forms, one for Maildir folders and one for
 * IMAP accounts. m_stores is the list as last loaded or saved, and the tree mirrors it row by row.
 * Adding and removing work on a copy of that list, which Save writes to m_file and adopts only
 * when the write succeeds. Form input is checked first, partly by CMailProfileWriter and partly
 * here, and the first problem found is shown to the user. The connection test uses the same IMAP
 * form check but leaves the list alone.
 */
#include "ui/main/CDlgMailStores.h"

#include "base/CUiService.h"
#include "mailstore/backend/CStoreError.h"
#include "mailstore/imap/CImapStore.h"
#include "ui/controls/CResources.h"
#include "ui/main/CMailProfileWriter.h"

#include <QApplication>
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

// Turns the profile's layout word into the text of the Layout column. An empty or unknown word
// gives "Detected".
QString LayoutText(const QString& layout)
{
    if (layout == QLatin1String("maildir++"))
        return QStringLiteral("Maildir++");
    if (layout == QLatin1String("nested"))
        return QStringLiteral("Nested");
    return QStringLiteral("Detected");
}
} // namespace

// Builds the widgets and connects them, but does not read the profile: the list stays empty until
// LoadProfile is called. The object names are set apart from the visible captions, so a caption
// can change without changing how a widget is found by name.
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
    // With the last section not stretched, the Layout column keeps its 90 pixels and Location,
    // column 2, takes the spare width.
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
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in an edit field
    // could then click this one. The other action buttons below are set the same way.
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
    // A row whose field is a layout gets no buddy from addRow, so the label is made by hand and
    // tied to the edit; without that, Alt+F would not reach the field. The CA file row does the
    // same.
    auto* pathLabel = new QLabel(QStringLiteral("&Folder:"), addBox);
    pathLabel->setBuddy(m_path);
    form->addRow(pathLabel, pathRow);
    m_layout = new QComboBox(addBox);
    m_layout->setObjectName(QStringLiteral("storeLayoutBox"));
    // The item data, not the visible text, goes into the store's Layout. The empty value here
    // makes BuildText leave out the layout line.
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

    auto* imapBox = new QGroupBox(QStringLiteral("Add an IMAP account"), this);
    auto* imapForm = new QFormLayout(imapBox);
    // Makes one edit field of the IMAP form, owned by imapBox. The object name is read as Latin-1,
    // so it must stay plain ASCII.
    const auto field = [imapBox](const char* objectName, const QString& placeholder)
    {
        auto* edit = new QLineEdit(imapBox);
        edit->setObjectName(QLatin1String(objectName));
        edit->setPlaceholderText(placeholder);
        return edit;
    };
    m_imapName = field("imapNameEdit", QStringLiteral("for example: Work"));
    imapForm->addRow(QStringLiteral("N&ame:"), m_imapName);
    m_host = field("imapHostEdit", QStringLiteral("for example: mail.example.org"));
    imapForm->addRow(QStringLiteral("&Host:"), m_host);
    m_port = field("imapPortEdit", QStringLiteral("empty: 993 for TLS, 143 otherwise"));
    imapForm->addRow(QStringLiteral("&Port:"), m_port);
    m_security = new QComboBox(imapBox);
    m_security->setObjectName(QStringLiteral("imapSecurityBox"));
    // The data are the words written to the profile's security line. TLS comes first because index
    // 0 is both the initial choice and the one restored after an account is added.
    m_security->addItem(QStringLiteral("TLS"), QStringLiteral("tls"));
    m_security->addItem(QStringLiteral("STARTTLS (required)"), QStringLiteral("starttls"));
    m_security->addItem(QStringLiteral("None (127.0.0.1 only)"), QStringLiteral("none"));
    imapForm->addRow(QStringLiteral("&Security:"), m_security);
    m_user = field("imapUserEdit", QString());
    imapForm->addRow(QStringLiteral("&User:"), m_user);
    m_passwordCommand =
        field("imapPasswordCommandEdit",
              QStringLiteral("prints the password, e.g. pass show mail/work; empty: asked for"));
    imapForm->addRow(QStringLiteral("Password &command:"), m_passwordCommand);
    auto* caRow = new QHBoxLayout;
    m_caFile = field("imapCaFileEdit", QStringLiteral("PEM file of a private CA; empty: the system's CAs"));
    auto* caBrowse = new QPushButton(QStringLiteral("B&rowse..."), imapBox);
    caBrowse->setObjectName(QStringLiteral("caBrowseButton"));
    caBrowse->setAutoDefault(false);
    caRow->addWidget(m_caFile, 1);
    caRow->addWidget(caBrowse);
    auto* caLabel = new QLabel(QStringLiteral("CA &file:"), imapBox);
    caLabel->setBuddy(m_caFile);
    imapForm->addRow(caLabel, caRow);
    m_test = new QPushButton(QStringLiteral("&Test Connection"), imapBox);
    m_test->setObjectName(QStringLiteral("testConnectionButton"));
    m_test->setAutoDefault(false);
    m_addImap = new QPushButton(CResources::Icon(QStringLiteral("add-task")), QStringLiteral("Add A&ccount"),
                                imapBox);
    m_addImap->setObjectName(QStringLiteral("addImapStoreButton"));
    m_addImap->setAutoDefault(false);
    auto* imapButtons = new QHBoxLayout;
    imapButtons->addStretch(1);
    imapButtons->addWidget(m_test);
    imapButtons->addWidget(m_addImap);
    imapForm->addRow(imapButtons);
    layout->addWidget(imapBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_remove, &QPushButton::clicked, this, &CDlgMailStores::OnRemoveStore);
    connect(m_add, &QPushButton::clicked, this, &CDlgMailStores::OnAddStore);
    connect(browse, &QPushButton::clicked, this, &CDlgMailStores::OnBrowse);
    connect(m_addImap, &QPushButton::clicked, this, &CDlgMailStores::OnAddImapStore);
    connect(m_test, &QPushButton::clicked, this, &CDlgMailStores::OnTestConnection);
    connect(caBrowse, &QPushButton::clicked, this, &CDlgMailStores::OnBrowseCaFile);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CDlgMailStores::UpdateButtons);

    resize(640, 720);
    // Set here as well as in LoadProfile, so that ProfileFile() gives the path even before the
    // profile is loaded.
    m_file = CMailProfileWriter::ProfilePath();
    UpdateButtons();
}

// Fills m_stores from one of three sources and redraws the list in each case. The path is worked
// out again on every call, so a changed environment variable is noticed. An existing file is tried
// first, and a fault in it is reported rather than replaced by the default profile.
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
        // Drops what an earlier load may have left, so the list does not show stores that were not
        // read this time.
        m_stores.clear();
        FillList();
        return false;
    }
    FillList();
    return true;
}

// Rebuilds the tree from m_stores. Row i must stand for m_stores[i], since OnRemoveStore uses the
// row number as the list index; turning on sorting in the tree would break that.
void CDlgMailStores::FillList()
{
    m_list->clear();
    for (const ST_PROFILE_STORE& store : m_stores)
    {
        // Any type other than "maildir" is shown as IMAP, with user, host and port in place of a
        // path.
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
    // Rebuilding the tree drops the selection, so the remove button is brought in line with it
    // here.
    UpdateButtons();
}

void CDlgMailStores::UpdateButtons()
{
    m_remove->setEnabled(!m_list->selectedItems().isEmpty());
}

// Writes first and changes the dialog second: if the write fails, m_stores and the tree keep the
// previous list and the user sees the reason. Callers use the result to decide whether to clear
// their form.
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

// Builds a store from the Maildir form, checks it, and saves the list with it at the end, which
// also makes it the last store searched. Group stays unset, so BuildText picks a group name for
// it.
void CDlgMailStores::OnAddStore()
{
    ST_PROFILE_STORE store;
    store.Name = m_name->text().trimmed();
    store.Type = QStringLiteral("maildir");
    QString path = m_path->text().trimmed();
    // No shell expands "~" here, so it is done by hand: with the home folder /home/ann, "~/Mail"
    // becomes "/home/ann" + "/Mail", and "~" alone becomes "/home/ann". A form such as "~bob/Mail"
    // is not expanded and then fails the absolute-path test in CheckStore.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    store.Path = path.isEmpty() ? QString() : QDir::cleanPath(path);
    store.Layout = m_layout->currentData().toString();

    // Each check runs only when the ones before it found nothing, so the user gets one message at
    // a time and the disk is not asked about an empty or relative path.
    QString problem = CMailProfileWriter::CheckStore(store);
    if (problem.isEmpty() && !QFileInfo(store.Path).isDir())
        problem = QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(store.Path));
    if (problem.isEmpty())
        problem = NameTaken(store.Name);
    if (!problem.isEmpty())
    {
        Say(problem);
        return;
    }
    QList<ST_PROFILE_STORE> stores = m_stores;
    stores.append(store);
    // The form is cleared only after a successful save; after a failure the input stays for
    // another try.
    if (Save(stores))
    {
        m_name->clear();
        m_path->clear();
        m_layout->setCurrentIndex(0);
        // Save has rebuilt the tree, and the new store was appended, so it is the last row.
        m_list->setCurrentItem(m_list->topLevelItem(m_list->topLevelItemCount() - 1));
    }
}

void CDlgMailStores::OnRemoveStore()
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    // The row doubles as the index into m_stores. The range test keeps at() and removeAt() within
    // the list.
    const int row = m_list->indexOfTopLevelItem(selected.first());
    if (row < 0 || row >= m_stores.size())
        return;
    const QString question =
        QStringLiteral("Do you want to remove the store \"%1\" from the profile?\r\nIts mail is not deleted.")
            .arg(m_stores.at(row).Name);
    // Only an explicit Yes goes on; any other answer leaves the profile as it is.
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
    // A name already typed is kept. With an empty name field, choosing /home/ann/Mail suggests
    // "Mail".
    if (m_name->text().trimmed().isEmpty())
        m_name->setText(QFileInfo(folder).fileName());
}

// Returns the message to show when the name is in use, or an empty string when it is free. Case is
// ignored, so "work" clashes with an existing "Work", and the message quotes the existing
// spelling.
QString CDlgMailStores::NameTaken(const QString& name) const
{
    // Tasks find a store by its name, so two stores must not share one.
    for (const ST_PROFILE_STORE& other : m_stores)
    {
        if (other.Name.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("The profile already has a store named \"%1\".").arg(other.Name);
    }
    return QString();
}

// Turns the IMAP form into a store in three stages: field checks here and in CheckStore, a round
// trip through the profile text, and a look for the CA file on disk. On success *problem is empty.
// *store may already be filled when the last stage fails, so use it only when the result is true.
// Both pointers must be non-null.
bool CDlgMailStores::ImapStoreOfForm(ST_PROFILE_STORE* store, QString* problem) const
{
    ST_PROFILE_STORE form;
    form.Name = m_imapName->text().trimmed();
    form.Type = QStringLiteral("imap");
    form.Host = m_host->text().trimmed();
    const QString port = m_port->text().trimmed();
    if (!port.isEmpty())
    {
        bool ok = false;
        // "993" passes; "99x" fails the conversion; "0" and "70000" convert but fall outside the
        // range. An empty field skips this block and leaves the port to the profile reader.
        form.Port = port.toInt(&ok);
        if (!ok || form.Port < 1 || form.Port > 65535)
        {
            *problem = QStringLiteral("The port must be a number from 1 to 65535.");
            return false;
        }
    }
    form.Security = m_security->currentData().toString();
    form.User = m_user->text().trimmed();
    form.PasswordCommand = m_passwordCommand->text().trimmed();
    QString caFile = m_caFile->text().trimmed();
    if (caFile == QLatin1String("~") || caFile.startsWith(QLatin1String("~/")))
        caFile = QDir::homePath() + caFile.mid(1);
    form.CaFile = caFile.isEmpty() ? QString() : QDir::cleanPath(caFile);
    *problem = CMailProfileWriter::CheckStore(form);
    if (!problem->isEmpty())
        return false;
    // The profile reader's own rules (security=none only for 127.0.0.1, the default port) decide.
    try
    {
        // Writing the form as profile text and parsing it again yields the store just as a later
        // load of the file would, with the reader's defaults filled in. value(0) gives a
        // default-constructed store rather than failing if the parsed list is empty.
        const CMailProfile parsed =
            CMailProfile::Parse(CMailProfileWriter::BuildText({form}), QStringLiteral("the new account"));
        *store = parsed.Stores().value(0);
    }
    catch (const CStoreError& error)
    {
        *problem = error.Message();
        return false;
    }
    // An empty CA file is allowed and needs no check on disk.
    if (!store->CaFile.isEmpty() && !QFileInfo(store->CaFile).isFile())
    {
        *problem =
            QStringLiteral("The CA file %1 does not exist.").arg(QDir::toNativeSeparators(store->CaFile));
        return false;
    }
    return true;
}

void CDlgMailStores::OnAddImapStore()
{
    ST_PROFILE_STORE store;
    QString problem;
    // On failure ImapStoreOfForm has already set the problem, so the single test below covers both
    // a bad form and a name in use.
    if (ImapStoreOfForm(&store, &problem))
        problem = NameTaken(store.Name);
    if (!problem.isEmpty())
    {
        Say(problem);
        return;
    }
    // The round trip wrote this store under the group "store1". Kept, that name could repeat a
    // group already in m_stores, because BuildText reuses a usable group name as it is; cleared,
    // it makes BuildText choose a free one.
    store.Group.clear();
    store.Line = 0;
    QList<ST_PROFILE_STORE> stores = m_stores;
    stores.append(store);
    if (Save(stores))
    {
        for (QLineEdit* edit : {m_imapName, m_host, m_port, m_user, m_passwordCommand, m_caFile})
            edit->clear();
        m_security->setCurrentIndex(0);
        m_list->setCurrentItem(m_list->topLevelItem(m_list->topLevelItemCount() - 1));
    }
}

// Tries the account with the values in the form, without saving them. The name is not compared
// with the existing stores, so an account already in the list can be tested again.
void CDlgMailStores::OnTestConnection()
{
    ST_PROFILE_STORE store;
    QString problem;
    if (!ImapStoreOfForm(&store, &problem))
    {
        Say(problem);
        return;
    }
    ST_IMAP_ACCOUNT account;
    account.StoreName = store.Name;
    account.Host = store.Host;
    account.Port = store.Port;
    account.Security = store.Security;
    account.User = store.User;
    account.PasswordCommand = store.PasswordCommand;
    account.CaFile = store.CaFile;
    // The test blocks the user interface until it ends, hence the wait cursor. Each
    // setOverrideCursor needs its own restoreOverrideCursor, which therefore sits after the try
    // block, where both success and a CStoreError arrive.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString result;
    bool good = false;
    try
    {
        // The store lives only inside the try block, so it is destroyed before the result is
        // shown. Asking for the root's child folders makes the test cover more than creating the
        // object.
        CImapStore imap(store.Name, account);
        const int folders = int(imap.ChildFolderIds(imap.RootFolderId()).size());
        result = QStringLiteral("The connection to %1 works: the certificate was accepted, %2 logged in, and "
                                "the account shows %3 top-level folders.")
                     .arg(store.Host, store.User)
                     .arg(folders);
        good = true;
    }
    catch (const CStoreError& error)
    {
        result = QStringLiteral("The connection test failed:\r\n%1").arg(error.Message());
    }
    QApplication::restoreOverrideCursor();
    Say(result, good ? CUiService::ICON_INFORMATION : CUiService::ICON_ERROR);
}

void CDlgMailStores::OnBrowseCaFile()
{
    const QString file =
        CUiService::Instance().ChooseOpenFile(QStringLiteral("Select the CA certificate of the account"),
                                              QStringLiteral("PEM certificates (*.pem *.crt)"));
    // An empty result means no file was chosen, and the path already in the field is kept.
    if (!file.isEmpty())
        m_caFile->setText(QDir::toNativeSeparators(file));
}
