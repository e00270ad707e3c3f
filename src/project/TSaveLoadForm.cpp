// SPDX-License-Identifier: GPL-3.0-or-later
#include "TSaveLoadForm.h"

#include "ProjectFolder.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace
{

// The slot number at the end of a control's name: at most two characters
// after the prefix ("RadioButton", "Edit").
int SlotNumber(const QObject& control, int iPrefixLength)
{
    // "Edit10" with prefix length 4 gives 10. A remainder that is not a number gives 0, which
    // matches no slot because slots start at 1.
    return control.objectName().mid(iPrefixLength, 2).toInt();
}

constexpr int RadioPrefixLength = 11; // "RadioButton"
constexpr int EditPrefixLength = 4;   // "Edit"

// A slot name is one line of its "info" file: characters that would end the
// line there (or cut it short) are dropped.
bool BreaksTheLine(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0) || c == QChar(0x2028) || c == QChar(0x2029);
}

} // namespace

TSaveLoadForm::TSaveLoadForm(const std::string& userDataFolder, QWidget* pParent)
    : QDialog(pParent), UserDataFolder(userDataFolder)
{
    setObjectName("TSaveLoadForm");
    // RadioButton1Click tests whether the title starts with "Save", so this initial title allows
    // editing.
    setWindowTitle("SaveLoad");
    setModal(true);
    move(256, 145);
    setFixedSize(435, 220);

    std::error_code ec;
    std::filesystem::create_directories(UserDataFolder, ec); // an existing folder is no error

    // The widgets must exist before they are connected, and texts set while building reach no
    // handler.
    CreateComponents();
    ConnectHandlers();
}

void TSaveLoadForm::CreateComponents()
{
    // Two columns of five slots: a radio button and the slot's name.
    for (int i = 0; i < SlotCount; ++i)
    {
        // For i = 7 this gives column 1, row 2, left 176 and top 72.
        const int column = i / 5;
        const int row = i % 5;
        const int left = 8 + 168 * column;
        const int top = 8 + 32 * row;
        QRadioButton* pButton = new QRadioButton(this);
        // Object names count from 1 and are functional: SlotNumber and the findChild calls depend
        // on them.
        pButton->setObjectName(QString("RadioButton%1").arg(i + 1));
        pButton->setGeometry(left, top + 2, 17, 17);
        RadioButtons[i] = pButton;

        QLineEdit* pEdit = new QLineEdit(this);
        pEdit->setObjectName(QString("Edit%1").arg(i + 1));
        pEdit->setGeometry(left + 20, top, 140, 21);
        pEdit->setMaxLength(std::numeric_limits<int>::max()); // names of any length
        Edits[i] = pEdit;
    }

    OkButton = new QPushButton("&OK", this);
    OkButton->setObjectName("OkButton");
    OkButton->setGeometry(350, 8, 75, 25);
    OkButton->setDefault(true);
    CancelButton = new QPushButton("&Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(350, 138, 75, 25);

    FolderLabel = new QLabel(this);
    FolderLabel->setObjectName("FolderLabel");
    FolderLabel->setGeometry(8, 186, 419, 18);
    const QString folder = QString::fromStdString(UserDataFolder);
    QString shown = folder;
    const QString home = QDir::homePath();
    // The slash in the comparison keeps "/home/user2" from matching a home of "/home/user"; it
    // stays in the result, as in "~/data".
    if (home != "/" && shown.startsWith(home + "/")) shown = "~" + shown.mid(home.size());
    const QString text = "Projects are kept in " + shown;
    FolderLabel->setText(
        FolderLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, FolderLabel->width()));
    FolderLabel->setToolTip(folder);

    // Each exchange hands over the previous widget and moves pPrevious on, chaining the radio
    // buttons, then the edits, then OK and Cancel.
    QWidget* pPrevious = RadioButtons[0];
    for (int i = 1; i < SlotCount; ++i)
        setTabOrder(std::exchange(pPrevious, RadioButtons[i]), RadioButtons[i]);
    for (QLineEdit* pEdit : Edits)
        setTabOrder(std::exchange(pPrevious, pEdit), pEdit);
    setTabOrder(std::exchange(pPrevious, OkButton), OkButton);
    setTabOrder(pPrevious, CancelButton);
}

void TSaveLoadForm::ConnectHandlers()
{
    // The clicked signal is not emitted by setChecked, so FormActivate calls the handler itself.
    for (QRadioButton* pButton : RadioButtons)
        connect(pButton, &QRadioButton::clicked, this,
                [this, pButton] { RadioButton1Click(pButton); });
    for (QLineEdit* pEdit : Edits)
        connect(pEdit, &QLineEdit::textChanged, this, [this, pEdit] { Edit1Change(pEdit); });
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &TSaveLoadForm::CancelButtonClick);
}

void TSaveLoadForm::GetSlot(std::string& name, std::string& folder)
{
    folder = SlotFolderPath(UserDataFolder, SelectedSlot);
    // Without a valid selection, such as -1, the path is still built but no folder is created for
    // it.
    if (SelectedSlot >= 1 && SelectedSlot <= SlotCount)
        EnsureSlotFolder(folder); // a failure shows when the slot is saved or loaded
    name = SlotName.toStdString();
}

void TSaveLoadForm::showEvent(QShowEvent* pEvent)
{
    QDialog::showEvent(pEvent);
    FormActivate();
}

void TSaveLoadForm::FormActivate()
{
    const int rememberedSlot = SelectedSlot;
    const QString rememberedName = SlotName;
    for (int i = 1; i <= SlotCount; ++i)
    {
        SelectedSlot = i;
        std::string name;
        std::string folder;
        GetSlot(name, folder);
        std::string line;
        if (ReadSlotName(folder, line))
            findChild<QLineEdit*>(QString("Edit%1").arg(i))->setText(QString::fromStdString(line));
    }
    // Setting the texts ran Edit1Change.
    SelectedSlot = rememberedSlot;
    SlotName = rememberedName;

    const int b = SelectedSlot == -1 ? 1 : SelectedSlot;
    QRadioButton* pButton = findChild<QRadioButton*>(QString("RadioButton%1").arg(b));
    if (pButton == nullptr) pButton = RadioButtons[0];
    pButton->setChecked(true);
    RadioButton1Click(pButton); // also when it was on already; focuses the edit when saving
    // Whatever had the focus when the dialog last closed (Cancel), the
    // chosen slot has it now, so that Enter is OK.
    if (!windowTitle().startsWith("Save")) pButton->setFocus(Qt::OtherFocusReason);
    if (QLineEdit* pEdit = findChild<QLineEdit*>(QString("Edit%1").arg(b)))
        SlotName = pEdit->text();
}

void TSaveLoadForm::RadioButton1Click(QObject* pSender)
{
    auto* pButton = qobject_cast<QRadioButton*>(pSender);
    if (pButton == nullptr || !pButton->isChecked()) return;
    const bool bSaveMode = windowTitle().startsWith("Save");
    SelectedSlot = SlotNumber(*pButton, RadioPrefixLength);
    for (QLineEdit* pEdit : findChildren<QLineEdit*>())
    {
        const bool bChosen = SlotNumber(*pEdit, EditPrefixLength) == SelectedSlot;
        pEdit->setEnabled(bChosen);
        // In load mode the chosen field is enabled but read-only.
        pEdit->setReadOnly(!bSaveMode);
        if (bChosen)
        {
            SlotName = pEdit->text();
            if (bSaveMode) pEdit->setFocus();
        }
    }
}

void TSaveLoadForm::Edit1Change(QObject* pSender)
{
    auto* pEdit = qobject_cast<QLineEdit*>(pSender);
    if (pEdit == nullptr) return;
    QString text = pEdit->text();
    if (std::any_of(text.cbegin(), text.cend(), BreaksTheLine))
    {
        // Typed or pasted line breaks go; the cursor keeps its place in the rest.
        const QString before = pEdit->text().left(pEdit->cursorPosition());
        // With the cursor at 4 in "ab\ncd", one break precedes it, so it moves to 3.
        const qsizetype dropped = std::count_if(before.cbegin(), before.cend(), BreaksTheLine);
        text.removeIf(BreaksTheLine);
        const int cursor = pEdit->cursorPosition() - static_cast<int>(dropped);
        // The nested call stores SlotName, hence the return below. setText moves the cursor to the
        // end, so the position is restored afterwards.
        pEdit->setText(text); // runs Edit1Change again with the clean text
        pEdit->setCursorPosition(cursor);
        return;
    }
    SlotName = text;
}

void TSaveLoadForm::CancelButtonClick()
{
    reject();
}
