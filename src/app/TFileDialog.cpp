// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>

// Finds the name field and its completer once, at construction, then attaches the completer just
// before each show and detaches it after each hide.
TFileDialog::TFileDialog(QWidget* pParent) : QFileDialog(pParent)
{
    // Comes before the lookup, which needs the widgets of Qt's own dialog.
    setOption(QFileDialog::DontUseNativeDialog, true);
    m_pNameEdit = findChild<QLineEdit*>("fileNameEdit");
    if (m_pNameEdit) m_pNameCompleter = m_pNameEdit->completer();
}

void TFileDialog::showEvent(QShowEvent* pEvent)
{
    if (m_pNameEdit && m_pNameCompleter) m_pNameEdit->setCompleter(m_pNameCompleter);
    QFileDialog::showEvent(pEvent);
}

void TFileDialog::hideEvent(QHideEvent* pEvent)
{
    QFileDialog::hideEvent(pEvent);
    if (m_pNameEdit && m_pNameCompleter)
    {
        m_pNameCompleter->popup()->hide();
        m_pNameEdit->setCompleter(nullptr); // the dialog keeps the completer
    }
}
