#pragma once

#include "mailstore/backend/CMailProfile.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// File > Mail Stores...: the stores of the profile, with adding Maildir stores and IMAP accounts,
// testing an account's connection, and removing stores. Every change is written to the profile file
// at once.
class CDlgMailStores : public QDialog
{
    Q_OBJECT

public:
    explicit CDlgMailStores(QWidget* parent = nullptr);

    // Reads the profile in effect; false (after telling the user) when its file cannot be read, in
    // which case nothing may be written over it.
    bool LoadProfile();

    // The file the dialog writes.
    QString ProfileFile() const { return m_file; }

    // The stores as the dialog shows them.
    const QList<ST_PROFILE_STORE>& Stores() const { return m_stores; }

public Q_SLOTS:
    // Adds the Maildir store described by the form and writes the profile.
    void OnAddStore();

    // Asks, then removes the selected store from the profile and writes it; its mail stays.
    void OnRemoveStore();

    // Lets the user pick the store's folder.
    void OnBrowse();

    // Adds the IMAP account described by its form and writes the profile.
    void OnAddImapStore();

    // Connects to the account of the IMAP form: checks the certificate, logs in, lists the folders,
    // and tells the user what happened or what failed. Writes nothing.
    void OnTestConnection();

    // Lets the user pick the PEM file of the account's CA.
    void OnBrowseCaFile();

private:
    void FillList();
    void UpdateButtons();
    bool Save(const QList<ST_PROFILE_STORE>& stores);
    // The IMAP form as a profile store with the reader's defaults, or the reason it cannot be one.
    bool ImapStoreOfForm(ST_PROFILE_STORE* store, QString* problem) const;
    QString NameTaken(const QString& name) const;

    QString m_file;
    QList<ST_PROFILE_STORE> m_stores;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_remove = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_path = nullptr;
    QComboBox* m_layout = nullptr;
    QPushButton* m_add = nullptr;
    QLineEdit* m_imapName = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QComboBox* m_security = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_passwordCommand = nullptr;
    QLineEdit* m_caFile = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_addImap = nullptr;
};
