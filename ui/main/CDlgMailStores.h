#pragma once

#include "mailstore/backend/CMailProfile.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// File > Mail Stores...: the stores of the profile, with adding and removing Maildir stores. Every
// change is written to the profile file at once.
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

private:
    void FillList();
    void UpdateButtons();
    bool Save(const QList<ST_PROFILE_STORE>& stores);

    QString m_file;
    QList<ST_PROFILE_STORE> m_stores;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_remove = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_path = nullptr;
    QComboBox* m_layout = nullptr;
    QPushButton* m_add = nullptr;
};
