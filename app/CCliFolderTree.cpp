/*
 * Keeps a folder tree as a flat list in which an item's number is its index. The insert methods
 * hand that number out and take it back as the parent, so a parent has to be inserted before its
 * children. Lines() walks down from the stores through the child lists, while PathOf() climbs from
 * one item through the parent links.
 */
#include "app/CCliFolderTree.h"

int CCliFolderTree::InsertStore(const QString& name)
{
    m_items.append(ST_ITEM{name, -1, 0, false, {}});
    const int item = int(m_items.size()) - 1;
    m_stores.append(item);
    return item;
}

int CCliFolderTree::InsertFolder(int parent, const QString& name, int icon)
{
    m_items.append(ST_ITEM{name, parent, icon, false, {}});
    const int item = int(m_items.size()) - 1;
    // An item with an unknown parent is stored but linked nowhere, so Lines() leaves it out.
    if (parent >= 0 && parent < item)
        m_items[parent].Children.append(item);
    return item;
}

void CCliFolderTree::SetChecked(int item, bool checked)
{
    if (item >= 0 && item < m_items.size())
        m_items[item].Checked = checked;
}

void CCliFolderTree::ShowStatus(const QString&) {}

QStringList CCliFolderTree::Lines() const
{
    QStringList lines;
    for (int store : m_stores)
        AddLines(store, QString(), lines);
    return lines;
}

QString CCliFolderTree::PathOf(int item) const
{
    QString path;
    // The step count ends the climb even if parent links formed a ring.
    for (int at = item, steps = 0; at >= 0 && at < m_items.size() && steps <= m_items.size(); ++steps)
    {
        path.prepend(m_items.at(at).Name + QLatin1Char('\\'));
        at = m_items.at(at).Parent;
    }
    return path;
}

void CCliFolderTree::AddLines(int item, const QString& parentPath, QStringList& lines) const
{
    const ST_ITEM& entry = m_items.at(item);
    const QString path = parentPath + entry.Name + QLatin1Char('\\');
    lines.append(path + QLatin1Char('\t') + (entry.Checked ? QLatin1Char('1') : QLatin1Char('0')) +
                 QLatin1Char('\t') + QString::number(entry.Icon));
    for (int child : entry.Children)
        AddLines(child, path, lines);
}
