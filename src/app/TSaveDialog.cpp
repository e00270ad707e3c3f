// SPDX-License-Identifier: GPL-3.0-or-later
#include "TSaveDialog.h"

#include "TCvnMainForm.h"

#include <QDir>
#include <QFileInfo>

// Checks the first selected name ahead of the base class's accept, which runs only if the check
// passes or nothing is selected.
TSaveDialog::TSaveDialog(QWidget* pParent) : TFileDialog(pParent)
{
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
}

void TSaveDialog::accept()
{
    const QStringList files = selectedFiles();
    if (!files.isEmpty())
    {
        const QFileInfo file(files.first());
        // For /a/b/x.wav this is /a/b, whether or not x.wav exists yet.
        const QFileInfo folder(file.absolutePath());
        // An existing folder given as the name is left to the base class.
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
