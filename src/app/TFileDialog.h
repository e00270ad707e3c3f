// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TFileDialog: a file dialog of the main window, Qt's own (not the
// platform's), kept while hidden. Its name field completes from a file
// model that keeps watching the folder, so the file just chosen could pop
// the completion list up again over the main window; the field has its
// completer only while the dialog shows.

#include <QFileDialog>
#include <QPointer>

class QCompleter;
class QLineEdit;

class TFileDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit TFileDialog(QWidget* pParent = nullptr);

protected:
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

private:
    QPointer<QLineEdit> m_pNameEdit;
    QPointer<QCompleter> m_pNameCompleter;
};
