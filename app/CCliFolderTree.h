#pragma once

#include "engine/IFolderTreeSink.h"

#include <QList>
#include <QString>
#include <QStringList>

// The folder tree as the wizard's folder page receives it, kept as plain items so that it can be
// printed depth first in tree order.
class CCliFolderTree : public IFolderTreeSink
{
public:
    int InsertStore(const QString& name) override;
    int InsertFolder(int parent, const QString& name, int icon) override;
    void SetChecked(int item, bool checked) override;
    void ShowStatus(const QString& text) override;

    // One line per item, depth first: its path text ("Store\Inbox\Sub\"), a tab, 1 when checked else
    // 0, a tab, its icon index.
    QStringList Lines() const;

    // The path text of one item as Lines() prints it; empty for an unknown item.
    QString PathOf(int item) const;

private:
    struct ST_ITEM
    {
        QString Name;
        int Parent = -1;
        int Icon = 0;
        bool Checked = false;
        QList<int> Children;
    };

    void AddLines(int item, const QString& parentPath, QStringList& lines) const;

    QList<ST_ITEM> m_items;
    QList<int> m_stores;
};
