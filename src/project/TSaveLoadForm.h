// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TSaveLoadForm: the modal dialog in which the user picks one of the ten
// project slots and, when saving, names it. It lives from start-up to exit
// and keeps the chosen slot, its name and the edits' texts between showings.
// The caller sets the caption ("Save Project" or "Load Project", which also
// sets the mode), runs exec() and on OK asks GetSlot for the slot's name and
// folder.

#include "ProjectSlots.h"

#include <QDialog>
#include <QString>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TSaveLoadForm : public QDialog
{
    Q_OBJECT
public:
    // A dialog for the slots inside userDataFolder, which it creates.
    explicit TSaveLoadForm(const std::string& userDataFolder, QWidget* pParent = nullptr);

    // The chosen slot's name (UTF-8) and folder; the folder is created when
    // missing (once a slot has been chosen).
    void GetSlot(std::string& name, std::string& folder);

    // --- State ---------------------------------------------------------------------
    int SelectedSlot = -1;      // the chosen slot 1..10; -1 until one was chosen
    std::string UserDataFolder; // the folder holding the slot folders
    QString SlotName;           // the name that goes with the chosen slot

    // --- Components ----------------------------------------------------------------
    QRadioButton* RadioButtons[SlotCount]; // "RadioButton1".."RadioButton10"
    QLineEdit* Edits[SlotCount];           // "Edit1".."Edit10"
    QPushButton* OkButton;
    QPushButton* CancelButton;
    QLabel* FolderLabel; // where the slots are kept

protected:
    void showEvent(QShowEvent* pEvent) override;

private:
    // --- Handlers -------------------------------------------------------------------
    void FormActivate();
    void RadioButton1Click(QObject* pSender);
    void Edit1Change(QObject* pSender);
    void CancelButtonClick();

    // --- Helpers ----------------------------------------------------------------------
    void CreateComponents();
    void ConnectHandlers();
};
