#pragma once

#include "run/CRunGridModel.h"

#include <QBrush>
#include <QColor>
#include <QSortFilterProxyModel>

// The brush that shows a cell's RunColour (the grid models' TextColourRole); none for a cell that
// keeps the view's own text colour.
inline QVariant RunColourBrush(const QVariant& colour)
{
    if (!colour.isValid())
        return {};
    return QBrush(QColor::fromRgb(QRgb(0xFF000000u | colour.toUInt())));
}

// A sorting view of a run grid that shows the cells' colours.
class CRunColourSortModel : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::ForegroundRole)
            return RunColourBrush(QSortFilterProxyModel::data(index, CRunGridModel::TextColourRole));
        return QSortFilterProxyModel::data(index, role);
    }
};
