// SPDX-License-Identifier: GPL-3.0-or-later
// The slot dialog driven offscreen by its controls' names: the first
// showing, load and save modes, names as typed (spaces, any script, any
// length, line breaks dropped), what it keeps between showings, OK and
// Cancel, and the data folder it shows.

#include "FileSystemFaults.h"
#include "ProjectFolder.h"
#include "ProjectSlots.h"
#include "SlotTestSupport.h"
#include "TSaveLoadForm.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace slottest;

namespace
{

class SaveLoadFormTest : public ::testing::Test
{
protected:
    void SetUp() override { fs::create_directories(Data()); }
    void TearDown() override { m_pForm.reset(); }

    fs::path Data() const { return m_scratch.Path() / "userdata"; }

    // Saves a slot with the given name as the program does.
    void SaveSlot(int iSlot, const std::string& name)
    {
        ASSERT_TRUE(
            SaveProjectSlot(SoundProject(), SlotFolderPath(Data().string(), iSlot), name).Ok());
    }

    // A new dialog (as at a new start of the program).
    TSaveLoadForm& NewForm()
    {
        m_pForm = std::make_unique<TSaveLoadForm>(Data().string());
        return *m_pForm;
    }

    // Shows the dialog with the caption the window gives it.
    void Show(const char* caption)
    {
        m_pForm->setWindowTitle(caption);
        m_pForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pForm.get()));
    }

    QLineEdit* Edit(int i) { return m_pForm->findChild<QLineEdit*>(QString("Edit%1").arg(i)); }
    QRadioButton* Radio(int i)
    {
        return m_pForm->findChild<QRadioButton*>(QString("RadioButton%1").arg(i));
    }
    void Choose(int i) { QTest::mouseClick(Radio(i), Qt::LeftButton); }

    std::string ChosenName()
    {
        std::string name;
        std::string folder;
        m_pForm->GetSlot(name, folder);
        return name;
    }

    ScratchFolder m_scratch;
    std::unique_ptr<TSaveLoadForm> m_pForm;
};

TEST_F(SaveLoadFormTest, FirstShowingSelectsSlotOneAndShowsTheSavedNames)
{
    SaveSlot(2, "two words");
    SaveSlot(10, "the tenth");
    NewForm();
    Show("Load Project");

    for (int i = 1; i <= SlotCount; ++i)
        EXPECT_TRUE(fs::is_directory(SlotFolderPath(Data().string(), i))) << i;
    EXPECT_TRUE(Radio(1)->isChecked());
    EXPECT_EQ(m_pForm->SelectedSlot, 1);
    EXPECT_EQ(Edit(2)->text(), "two words");
    EXPECT_EQ(Edit(10)->text(), "the tenth");
    EXPECT_EQ(Edit(1)->text(), "");
    EXPECT_EQ(m_pForm->SlotName, "");
    std::string name;
    std::string folder;
    m_pForm->GetSlot(name, folder);
    EXPECT_EQ(folder, (Data() / "_1").string());
}

TEST_F(SaveLoadFormTest, LoadModeMakesEveryEditReadOnlyAndEnablesOnlyTheChosen)
{
    SaveSlot(4, "four");
    NewForm();
    Show("Load Project");
    Choose(4);
    EXPECT_EQ(m_pForm->SelectedSlot, 4);
    EXPECT_EQ(ChosenName(), "four");
    for (int i = 1; i <= SlotCount; ++i)
    {
        EXPECT_TRUE(Edit(i)->isReadOnly()) << i;
        EXPECT_EQ(Edit(i)->isEnabled(), i == 4) << i;
    }
}

TEST_F(SaveLoadFormTest, SaveModeFocusesTheChosenEditAndTakesItsName)
{
    SaveSlot(3, "kept");
    NewForm();
    Show("Save Project");
    QApplication::setActiveWindow(m_pForm.get());
    Choose(3);
    EXPECT_FALSE(Edit(3)->isReadOnly());
    EXPECT_TRUE(Edit(3)->isEnabled());
    EXPECT_FALSE(Edit(5)->isEnabled());
    EXPECT_EQ(m_pForm->focusWidget(), Edit(3));
    EXPECT_EQ(ChosenName(), "kept"); // OK without typing keeps the name shown

    Edit(3)->selectAll();
    QTest::keyClicks(Edit(3), "typed anew");
    EXPECT_EQ(ChosenName(), "typed anew");
}

// A name saved through the dialog comes back as typed in a new dialog (as
// after a restart), replacing the name the slot had.
struct NameCase
{
    const char* label;
    QString name;
};

class SlotNameTest : public SaveLoadFormTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(SlotNameTest, ComesBackAsTyped)
{
    SaveSlot(5, "old name");
    NewForm();
    Show("Save Project");
    Choose(5);
    Edit(5)->setText(GetParam().name);
    std::string name;
    std::string folder;
    m_pForm->GetSlot(name, folder);
    ASSERT_TRUE(SaveProjectSlot(SoundProject(), folder, name).Ok());
    m_pForm->reject();

    NewForm();
    Show("Load Project");
    EXPECT_EQ(Edit(5)->text(), GetParam().name);
    std::string stored;
    ASSERT_TRUE(ReadSlotName(folder, stored));
    EXPECT_EQ(stored, GetParam().name.toStdString()); // UTF-8 on disk
}

INSTANTIATE_TEST_SUITE_P(
    Names, SlotNameTest,
    ::testing::Values(NameCase{"Spaces", "  bells and  whistles "},
                      NameCase{"NonAscii", QString::fromUtf8("Grüße, 音色 — żółw ☃")},
                      NameCase{"Long", QString(40000, 'n') + "end"}, NameCase{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SaveLoadFormTest, LineBreaksTypedOrPastedAreDropped)
{
    NewForm();
    Show("Save Project");
    Choose(2);
    QLineEdit* pEdit = Edit(2);
    QApplication::clipboard()->setText("first\nsecond\r\nthird");
    pEdit->paste();
    EXPECT_EQ(pEdit->text(), "firstsecondthird");
    EXPECT_EQ(m_pForm->SlotName, "firstsecondthird");

    pEdit->setCursorPosition(5);
    pEdit->insert(QString("\n") + QChar(0x2028) + "-");
    EXPECT_EQ(pEdit->text(), "first-secondthird");
    EXPECT_EQ(pEdit->cursorPosition(), 6);
    EXPECT_EQ(ChosenName(), "first-secondthird");
}

TEST_F(SaveLoadFormTest, ChoiceAndNamesAreKeptBetweenShowings)
{
    NewForm();
    Show("Save Project");
    Choose(6);
    Edit(6)->setText("not saved yet");
    m_pForm->reject();

    Show("Load Project");
    EXPECT_TRUE(Radio(6)->isChecked());
    EXPECT_EQ(m_pForm->SelectedSlot, 6);
    EXPECT_EQ(Edit(6)->text(), "not saved yet"); // slot 6 has no "info" to read
    EXPECT_EQ(m_pForm->SlotName, "not saved yet");
    EXPECT_TRUE(Edit(6)->isReadOnly());
}

// Enter presses OK, Escape and Cancel close without a choice.
TEST_F(SaveLoadFormTest, OkAndCancel)
{
    NewForm();
    m_pForm->setWindowTitle("Load Project");
    struct KeyCase
    {
        std::function<void()> act;
        int result;
    };
    const KeyCase cases[] = {
        {[&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }, QDialog::Accepted},
        {[&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, QDialog::Rejected},
        {[&] { QTest::mouseClick(m_pForm->CancelButton, Qt::LeftButton); }, QDialog::Rejected},
        {[&] { QTest::mouseClick(m_pForm->OkButton, Qt::LeftButton); }, QDialog::Accepted},
    };
    for (const KeyCase& c : cases)
    {
        QTimer::singleShot(0, m_pForm.get(),
                           [&]
                           {
                               QApplication::setActiveWindow(m_pForm.get());
                               c.act();
                               if (m_pForm->isVisible()) m_pForm->done(-1); // the key did nothing
                           });
        EXPECT_EQ(m_pForm->exec(), c.result);
    }
}

// Every showing starts with the focus on the chosen slot, whatever had it
// when the dialog last closed (Cancel clicked): its edit when saving, its
// radio button when loading; Enter is then OK.
TEST_F(SaveLoadFormTest, EveryShowingFocusesTheChosenSlotAndEnterIsOk)
{
    SaveSlot(6, "six");
    NewForm();
    for (const char* caption : {"Load Project", "Save Project"})
    {
        SCOPED_TRACE(caption);
        m_pForm->setWindowTitle(caption);
        const bool bSave = QString(caption).startsWith("Save");
        QTimer::singleShot(0, m_pForm.get(),
                           [&]
                           {
                               QApplication::setActiveWindow(m_pForm.get());
                               Choose(6);
                               // Tabbed to Cancel, which Space presses.
                               m_pForm->CancelButton->setFocus(Qt::TabFocusReason);
                               QTest::keyClick(m_pForm->CancelButton, Qt::Key_Space);
                           });
        ASSERT_EQ(m_pForm->exec(), QDialog::Rejected);
        // A window system keeps the focus where the dialog had it (the
        // offscreen one moves it back to the slot on hiding).
        m_pForm->CancelButton->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(m_pForm->focusWidget(), m_pForm->CancelButton);

        QWidget* pFocused = nullptr;
        QTimer::singleShot(0, m_pForm.get(),
                           [&]
                           {
                               QApplication::setActiveWindow(m_pForm.get());
                               pFocused = QApplication::focusWidget();
                               QTest::keyClick(pFocused, Qt::Key_Return);
                               if (m_pForm->isVisible()) m_pForm->done(-1); // Enter did nothing
                           });
        EXPECT_EQ(m_pForm->exec(), QDialog::Accepted);
        EXPECT_EQ(pFocused, bSave ? static_cast<QWidget*>(Edit(6)) : Radio(6));
        EXPECT_EQ(m_pForm->SelectedSlot, 6);
        EXPECT_EQ(ChosenName(), "six");
    }
}

// When the executable's folder cannot be written the dialog works in the
// user's own data folder and says so.
TEST_F(SaveLoadFormTest, ReadOnlyExecutableFolderFallsBackToTheUsersFolder)
{
    const fs::path bin = m_scratch.Path() / "bin";
    const fs::path users = m_scratch.Path() / "home/.local/share/Corvane/userdata";
    fs::create_directories(bin);
    testfs::ReadOnlyFolder readOnly(bin);
    if (!readOnly.Active()) GTEST_SKIP() << "a folder cannot be made read-only here";

    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString((m_scratch.Path() / "home").string()));
    m_pForm = std::make_unique<TSaveLoadForm>(ChooseDataFolder(bin.string(), users.string(), true));
    qputenv("HOME", home);
    Show("Save Project");
    EXPECT_EQ(m_pForm->FolderLabel->toolTip(), QString::fromStdString(users.string()));
    EXPECT_EQ(m_pForm->FolderLabel->text(), "Projects are kept in ~/.local/share/Corvane/userdata");
    EXPECT_TRUE(fs::is_directory(users / "_10"));
    EXPECT_FALSE(fs::exists(bin / "userdata"));
}

} // namespace
