// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TSaveDialog: the file-save dialog of the main window. It accepts a name
// only in a folder that exists: for any other it says so through the
// window's message function and stays open, so that the user can correct the
// name instead of starting again after a failed write. Like every file
// dialog of the window it is Qt's own and kept while hidden (TFileDialog).

#include "TFileDialog.h"

class TSaveDialog : public TFileDialog
{
    Q_OBJECT
public:
    explicit TSaveDialog(QWidget* pParent = nullptr);

    // Accepts the typed name when its folder exists; otherwise stays open.
    void accept() override;
};
