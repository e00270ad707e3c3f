// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TListBox: a single-selection list box as the program's forms use it. Once
// an item is selected, one item always stays selected: a click on the empty
// space below the items, a Ctrl+click or Ctrl+Space does not clear it. While
// the list has the keyboard focus, its current item carries a dotted focus
// mark in the colour of the item's text, visible on the selection as off it.

#include <QListWidget>

class TListBox : public QListWidget
{
    Q_OBJECT
public:
    explicit TListBox(QWidget* pParent = nullptr);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* pEvent) const override;
};
