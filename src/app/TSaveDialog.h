#pragma once
// TSaveDialog: the file-save dialog of the main window. It accepts a name
// only in a folder that exists: for any other it says so through the
// window's message function and stays open, so that the user can correct the
// name instead of starting again after a failed write.

#include <QFileDialog>

class TSaveDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit TSaveDialog(QWidget* pParent = nullptr);

    // Accepts the typed name when its folder exists; otherwise stays open.
    void accept() override;
};
