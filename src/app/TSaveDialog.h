#pragma once
// TSaveDialog: the file-save dialog of the main window. It accepts a name
// only in a folder that exists: for any other it says so through the
// window's message function and stays open, so that the user can correct the
// name instead of starting again after a failed write.
//
// The dialog is kept while hidden. Its name field completes from a file
// model that keeps watching the folder, so the file just saved could pop the
// completion list up again over the main window; the field has its completer
// only while the dialog shows.

#include <QFileDialog>
#include <QPointer>

class QCompleter;
class QLineEdit;

class TSaveDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit TSaveDialog(QWidget* pParent = nullptr);

    // Accepts the typed name when its folder exists; otherwise stays open.
    void accept() override;

protected:
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

private:
    QPointer<QLineEdit> m_pNameEdit;
    QPointer<QCompleter> m_pNameCompleter;
};
