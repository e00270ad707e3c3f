// SPDX-License-Identifier: GPL-3.0-or-later
#include "TListBox.h"

#include <QPainter>
#include <QStyledItemDelegate>

namespace
{

// Draws an item as the style does, then its focus mark: a dotted rectangle
// just inside the item, in the colour its text has.
class FocusMarkDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_HasFocus; // the style's own mark is faint
        QStyledItemDelegate::paint(pPainter, plain, index);
        if (!(option.state & QStyle::State_HasFocus)) return;
        const bool bSelected = option.state & QStyle::State_Selected;
        const QColor colour =
            option.palette.color(bSelected ? QPalette::HighlightedText : QPalette::Text);
        pPainter->save();
        pPainter->setPen(QPen(colour, 1, Qt::DotLine));
        pPainter->setBrush(Qt::NoBrush);
        pPainter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        pPainter->restore();
    }
};

} // namespace

TListBox::TListBox(QWidget* pParent) : QListWidget(pParent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new FocusMarkDelegate(this));
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* pEvent) const
{
    // Nothing to select there: keep what is selected rather than clear it.
    if (!index.isValid()) return QItemSelectionModel::NoUpdate;
    const QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, pEvent);
    if (flags.testFlag(QItemSelectionModel::Deselect) ||
        flags.testFlag(QItemSelectionModel::Toggle))
        return QItemSelectionModel::NoUpdate;
    return flags;
}
