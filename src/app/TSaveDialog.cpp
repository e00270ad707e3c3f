/*
 * Gates Qt's file dialog at accept(), where the chosen path's folder is tested before the base
 * class may close it, and hands the completer found in the constructor to the name edit on show
 * and takes it away on hide.
 */
#include "TSaveDialog.h"

#include "TCvnMainForm.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

TSaveDialog::TSaveDialog(QWidget* pParent) : QFileDialog(pParent)
{
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // The check below runs in Qt's own dialog only; a platform dialog would
    // close before it.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Null when the dialog has no child of that name; the show and hide handlers then leave
    // completion alone.
    m_pNameEdit = findChild<QLineEdit*>("fileNameEdit");
    if (m_pNameEdit) m_pNameCompleter = m_pNameEdit->completer();
}

void TSaveDialog::accept()
{
    const QStringList files = selectedFiles();
    if (!files.isEmpty())
    {
        const QFileInfo file(files.first());
        const QFileInfo folder(file.absolutePath());
        // For /none/a.txt the folder is /none; if that is missing or a plain file, returning early
        // keeps the dialog open. A path that is itself a directory goes on to the base class.
        if (!file.isDir() && !folder.isDir())
        {
            TCvnMainForm::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                                      QString("%1\nThe folder does not exist.\nPlease choose a "
                                              "folder that exists.")
                                          .arg(QDir::toNativeSeparators(folder.filePath())),
                                      QMessageBox::Ok);
            return;
        }
    }
    QFileDialog::accept();
}

void TSaveDialog::showEvent(QShowEvent* pEvent)
{
    if (m_pNameEdit && m_pNameCompleter) m_pNameEdit->setCompleter(m_pNameCompleter);
    QFileDialog::showEvent(pEvent);
}

void TSaveDialog::hideEvent(QHideEvent* pEvent)
{
    QFileDialog::hideEvent(pEvent);
    if (m_pNameEdit && m_pNameCompleter)
    {
        m_pNameCompleter->popup()->hide();
        m_pNameEdit->setCompleter(nullptr); // the dialog keeps the completer
    }
}
