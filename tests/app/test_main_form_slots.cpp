// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's Load and Save through the real slot dialog, offscreen:
// a project saved, the program started anew and the slot loaded gives the
// same frames and the same sound; an empty slot loads nothing; a damaged
// slot names its refused files; a failed save says why and keeps the old
// slot; and corvane-render --slot renders what the window saved.

#include "FileSystemFaults.h"
#include "MemoryWaveOut.h"
#include "ProjectSlots.h"
#include "SameElements.h"
#include "SlotTestSupport.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TSaveLoadForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include <sys/wait.h>

using namespace slottest;

namespace
{

// Drives the real main window and its slot dialog by mouse and keyboard against a scratch data
// folder. The fixture swaps in a wave output held in memory and a hook that records message boxes,
// so tests can check what the user was told without a box blocking them. A test sets up the
// window's project, works the modal dialog through a timer queued beforehand, then compares
// curves, samples, messages or bytes on disk. The data folder outlives a restart of the window,
// while the project held in the window does not.
struct ShownMessage
{
    QMessageBox::Icon icon;
    QString caption;
    QString text;
};

// Copies the samples out, so the result stays usable after the window that owned the rendering is
// gone. A null rendering gives an empty vector, which lets a test assert on emptiness instead of
// on the pointer.
std::vector<std::int16_t> Samples(const RenderedSound* pSound)
{
    if (pSound == nullptr) return {};
    std::vector<std::int16_t> samples(static_cast<std::size_t>(pSound->Count()));
    pSound->Samples(0, pSound->Count(), samples.data());
    return samples;
}

class SlotWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWaveOutBackend(&m_Memory);
        // The hook is static and captures this fixture, so it must be cleared before the fixture
        // dies. It answers OK at once; a real modal box would wait for a click that no test makes.
        TCvnMainForm::MessageBoxHook = [this](QWidget*, QMessageBox::Icon icon,
                                              const QString& caption, const QString& text,
                                              QMessageBox::StandardButtons)
        {
            m_Messages.push_back({icon, caption, text});
            return QMessageBox::Ok;
        };
        m_data = m_scratch.Path() / "bin" / "userdata";
        fs::create_directories(m_data);
        StartProgram();
    }

    void TearDown() override
    {
        // The window goes first, while the hook and the wave output it may still use are in place.
        m_pForm.reset();
        TCvnMainForm::MessageBoxHook = nullptr;
        SetWaveOutBackend(nullptr);
    }

    // The main window and its slot dialog, as the program starts them.
    void StartProgram()
    {
        // Destroys the old window before the new one is built. The assignment below would on its
        // own construct the second window while the first still existed, which is no restart.
        m_pForm.reset();
        m_pForm = std::make_unique<TCvnMainForm>();
        m_pForm->SetSaveLoadForm(new TSaveLoadForm(m_data.string(), m_pForm.get()));
        m_pForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pForm.get()));
    }

    template <class T> T* Find(const char* name)
    {
        T* p = m_pForm->findChild<T*>(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }

    // Presses "&Load" or "S&ave"; in the slot dialog that opens, chooses the
    // slot, types the name when one is given and presses OK. Returns the
    // name the dialog showed for the slot before typing.
    QString UseSlotDialog(const char* button, int iSlot, std::optional<QString> name = {})
    {
        // The click on the button does not return until the modal dialog closes, so the work
        // inside the dialog is queued first and runs in the dialog's own event loop. The locals
        // are captured by reference and read after the click returns.
        QString shown;
        bool bSeen = false;
        std::function<void()> act = [&, tries = 0]() mutable
        {
            // Null both when no modal widget is up yet and when the modal one is of another class;
            // either way the step is tried again 5 ms later.
            auto* pDialog = qobject_cast<TSaveLoadForm*>(QApplication::activeModalWidget());
            if (pDialog == nullptr)
            {
                if (++tries < 500) QTimer::singleShot(5, act);
                return;
            }
            bSeen = true;
            QTest::mouseClick(
                pDialog->findChild<QRadioButton*>(QString("RadioButton%1").arg(iSlot)),
                Qt::LeftButton);
            QLineEdit* pEdit = pDialog->findChild<QLineEdit*>(QString("Edit%1").arg(iSlot));
            // Read before typing, because the typed name replaces it.
            shown = pEdit->text();
            if (name)
            {
                // Without the selection the keys would be inserted into the old name: "second"
                // typed over a slot called "first" must not give a mix of both.
                pEdit->selectAll();
                QTest::keyClicks(pEdit, *name);
            }
            QTest::mouseClick(pDialog->OkButton, Qt::LeftButton);
        };
        QTimer::singleShot(0, act);
        QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
        EXPECT_TRUE(bSeen) << "no slot dialog after " << button;
        return shown;
    }

    // Gives the window six distinct frames with durations on the track
    // bar's grid (as a user sets them) and shows frame iSelected + 1.
    void UseDistinctFrames(std::uint32_t uSeed, int iSelected)
    {
        // Expects a window still on frame 0, as after a start. The durations sit at track bar
        // positions 2, 9, 16, 23, 30 and 37, so no two frames share one.
        SoundProject& p = m_pForm->Project();
        const SoundProject distinct = DistinctProject(uSeed);
        for (int i = 0; i < FrameCount; ++i)
        {
            p.Frames[i] = distinct.Frames[i];
            p.Frames[i].Duration = PositionToDuration(2 + 7 * i);
        }
        // The working copy is frame 0's, so selecting another stores nothing new.
        p.CurrentAmplitude = p.Frames[0].Amplitude;
        p.CurrentFrequency = p.Frames[0].Frequency;
        p.CurrentDistortion = p.Frames[0].Distortion;
        p.CurrentDuration = p.Frames[0].Duration;
        p.CurrentBass = p.Frames[0].Bass;
        SelectFrame(iSelected);
    }

    void SelectFrame(int iIndex)
    {
        QListWidget* pList = Find<QListWidget>("ListBox1");
        // The item's rectangle is in viewport coordinates, so the click goes to the viewport and
        // not to the list widget itself.
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, {},
                          pList->visualItemRect(pList->item(iIndex)).center());
        ASSERT_EQ(m_pForm->Project().CurrentIndex, iIndex);
    }

    // A stroke across the amplitude graph: an edit not yet stored in its frame.
    void DrawOnAmplitude()
    {
        auto* pBox = Find<TPaintBox>("AmplPaintBox");
        QTest::mousePress(pBox, Qt::LeftButton, {}, QPoint(30, 20));
        QTest::mouseMove(pBox, QPoint(200, pBox->height() - 20));
        QTest::mouseRelease(pBox, Qt::LeftButton, {}, QPoint(200, pBox->height() - 20));
    }

    std::vector<std::int16_t> Render(const char* steps)
    {
        Find<QLineEdit>("LoopsEdit")->setText(steps);
        m_pForm->EnsureRendering();
        return Samples(m_pForm->Rendering());
    }

    fs::path SlotPath(int iSlot) const { return SlotFolderPath(m_data.string(), iSlot); }

    // Members are destroyed in reverse order, so the window would go before the wave output and
    // the folder it works with.
    ScratchFolder m_scratch;
    fs::path m_data;
    MemoryWaveOut m_Memory;
    std::vector<ShownMessage> m_Messages;
    std::unique_ptr<TCvnMainForm> m_pForm;
};

TEST_F(SlotWindowTest, SavedProjectComesBackAfterARestartWithTheSameSound)
{
    UseDistinctFrames(11, 2);
    DrawOnAmplitude(); // saving stores it into frame 3 first
    Find<QCheckBox>("BassCheckBox")->click();
    SoundProject expected = m_pForm->Project();
    // Stores the stroke and the bass click into frame 3 of this copy. Without it, the expected
    // frame would lack both edits, which so far may exist just in the working copy.
    expected.SyncCurrentFrame();
    const std::vector<std::int16_t> sound = Render("2");
    ASSERT_FALSE(sound.empty());

    UseSlotDialog("SaveProjButton", 4, "round trip");
    EXPECT_TRUE(m_Messages.empty());

    StartProgram(); // quit and start again
    SelectFrame(2);
    // Makes a rendering exist before the load; otherwise the null check after it would prove
    // nothing.
    ASSERT_FALSE(Render("2").empty());
    EXPECT_EQ(UseSlotDialog("LoadProjButton", 4), "round trip");
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_EQ(m_pForm->Rendering(), nullptr); // loading discards the rendering

    const SoundProject& loaded = m_pForm->Project();
    for (int i = 0; i < FrameCount; ++i)
    {
        EXPECT_TRUE(SameElements(loaded.Frames[i].Amplitude, expected.Frames[i].Amplitude)) << i;
        EXPECT_TRUE(SameElements(loaded.Frames[i].Frequency, expected.Frames[i].Frequency)) << i;
        EXPECT_TRUE(SameElements(loaded.Frames[i].Distortion, expected.Frames[i].Distortion)) << i;
        EXPECT_EQ(loaded.Frames[i].Bass, expected.Frames[i].Bass) << i;
        // The slot keeps durations in single precision, so the expected value takes the same round
        // trip: 0.1 comes back as about 0.1000000015, which is not equal to the double 0.1.
        EXPECT_EQ(loaded.Frames[i].Duration, double(float(expected.Frames[i].Duration))) << i;
    }
    EXPECT_EQ(loaded.CurrentIndex, 2);
    EXPECT_TRUE(SameElements(loaded.CurrentAmplitude, expected.Frames[2].Amplitude));
    EXPECT_EQ(Find<QCheckBox>("BassCheckBox")->isChecked(), expected.Frames[2].Bass);
    EXPECT_EQ(Find<QLabel>("DurationLabel")->text(),
              QString::asprintf("%.2f s", expected.Frames[2].Duration));
    EXPECT_EQ(Render("2"), sound);
}

// The step count and the modulation curve come back from the slot, so the
// project reloads to the same sound; the caption's modified mark follows
// both; loading them is one step of the history; an older slot (no "steps"
// line, no "m") leaves them as they are.
TEST_F(SlotWindowTest, StepCountAndModulationComeBackWithTheMarkAndUndo)
{
    auto* pSteps = Find<QLineEdit>("LoopsEdit");
    auto* pModulation = Find<TPaintBox>("ModlPaintBox");
    const auto drawModulation = [&](int y)
    {
        QTest::mousePress(pModulation, Qt::LeftButton, {}, QPoint(20, y));
        QTest::mouseMove(pModulation, QPoint(300, pModulation->height() - y));
        QTest::mouseRelease(pModulation, Qt::LeftButton, {},
                            QPoint(300, pModulation->height() - y));
    };
    const auto marked = [&] { return m_pForm->isWindowModified(); };

    UseDistinctFrames(5, 0);
    pSteps->setText("20");
    drawModulation(15);
    const Block modulation = m_pForm->Project().Modulation;
    const std::vector<std::int16_t> sound = Render("20");
    UseSlotDialog("SaveProjButton", 3, "steps");
    EXPECT_FALSE(marked());

    drawModulation(40); // the slot keeps the curve: a change
    EXPECT_TRUE(marked());
    m_pForm->History().Undo();
    EXPECT_FALSE(marked());

    StartProgram();
    pSteps = Find<QLineEdit>("LoopsEdit");
    pModulation = Find<TPaintBox>("ModlPaintBox");
    pSteps->setText("5");
    EXPECT_TRUE(marked());
    UseSlotDialog("LoadProjButton", 3);
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_EQ(pSteps->text(), "20");
    EXPECT_TRUE(SameElements(m_pForm->Project().Modulation, modulation));
    EXPECT_FALSE(marked());
    m_pForm->EnsureRendering();
    EXPECT_EQ(Samples(m_pForm->Rendering()), sound);

    // Undoing the load puts both back; redoing brings the slot's again.
    const Block drawnBefore = m_pForm->Project().Modulation;
    m_pForm->History().Undo();
    EXPECT_EQ(pSteps->text(), "5");
    EXPECT_FALSE(SameElements(m_pForm->Project().Modulation, modulation));
    EXPECT_TRUE(marked());
    m_pForm->History().Redo();
    EXPECT_EQ(pSteps->text(), "20");
    EXPECT_TRUE(SameElements(m_pForm->Project().Modulation, modulation));
    EXPECT_FALSE(marked());

    // A slot saved before the step count and the curve were kept.
    fs::remove(SlotPath(3) / "m");
    std::string info = ReadBytes(SlotPath(3) / "info");
    info.erase(info.find("steps 20\r\n"));
    std::ofstream(SlotPath(3) / "info", std::ios::binary) << info;
    pSteps->setText("7");
    drawModulation(30);
    const Block drawn = m_pForm->Project().Modulation;
    UseSlotDialog("LoadProjButton", 3);
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_EQ(pSteps->text(), "7");
    EXPECT_TRUE(SameElements(m_pForm->Project().Modulation, drawn));
}

// The two synthesis options change the sound, come back with the slot (the
// boxes and the sound) and count for the modified mark; an older slot (no
// option lines) loads with both off.
TEST_F(SlotWindowTest, SynthesisOptionsComeBackWithTheSlot)
{
    const auto box = [&](const char* name) { return Find<QCheckBox>(name); };
    UseDistinctFrames(6, 0);
    EXPECT_FALSE(box("SmoothJoinsCheckBox")->isChecked());
    EXPECT_FALSE(box("BandLimitedCheckBox")->isChecked());
    const std::vector<std::int16_t> plain = Render("2");
    box("SmoothJoinsCheckBox")->click();
    const std::vector<std::int16_t> joined = Render("2");
    EXPECT_NE(joined, plain);
    box("BandLimitedCheckBox")->click();
    EXPECT_TRUE(m_pForm->Project().SmoothJoins);
    EXPECT_TRUE(m_pForm->Project().BandLimited);
    const std::vector<std::int16_t> sound = Render("2");
    EXPECT_NE(sound, joined);
    UseSlotDialog("SaveProjButton", 4, "options");
    EXPECT_FALSE(m_pForm->isWindowModified());
    box("BandLimitedCheckBox")->click();
    EXPECT_TRUE(m_pForm->isWindowModified());
    m_pForm->History().Undo();
    EXPECT_FALSE(m_pForm->isWindowModified());

    StartProgram();
    EXPECT_FALSE(box("SmoothJoinsCheckBox")->isChecked());
    UseSlotDialog("LoadProjButton", 4);
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_TRUE(box("SmoothJoinsCheckBox")->isChecked());
    EXPECT_TRUE(box("BandLimitedCheckBox")->isChecked());
    EXPECT_EQ(Render("2"), sound);
    m_pForm->History().Undo(); // the load
    EXPECT_FALSE(box("SmoothJoinsCheckBox")->isChecked());
    EXPECT_FALSE(box("BandLimitedCheckBox")->isChecked());

    // A slot saved before the options were kept.
    std::string info = ReadBytes(SlotPath(4) / "info");
    info.erase(info.find("smooth-joins true\r\n"));
    std::ofstream(SlotPath(4) / "info", std::ios::binary) << info;
    box("SmoothJoinsCheckBox")->click();
    UseSlotDialog("LoadProjButton", 4);
    EXPECT_FALSE(box("SmoothJoinsCheckBox")->isChecked());
    EXPECT_FALSE(box("BandLimitedCheckBox")->isChecked());
    EXPECT_EQ(Render("2"), plain);
}

TEST_F(SlotWindowTest, EmptySlotLoadsNothingAndSaysSo)
{
    DrawOnAmplitude();
    const SoundProject before = m_pForm->Project();
    // A rendering is held here so that the last check can show that a load which finds nothing
    // leaves it alone, unlike a successful one.
    ASSERT_FALSE(Render("1").empty());

    UseSlotDialog("LoadProjButton", 9);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].icon, QMessageBox::Information);
    EXPECT_TRUE(m_Messages[0].text.contains("Slot 9 holds no project"));
    EXPECT_TRUE(m_Messages[0].text.contains(QString::fromStdString(SlotPath(9).string())));
    EXPECT_TRUE(SameElements(m_pForm->Project().CurrentAmplitude, before.CurrentAmplitude));
    EXPECT_NE(m_pForm->Rendering(), nullptr);
}

TEST_F(SlotWindowTest, UnreadableSlotLoadsNothingAndSaysWhy)
{
    ASSERT_TRUE(SaveProjectSlot(DistinctProject(13), SlotPath(8).string(), "private").Ok());
    ::chmod(SlotPath(8).c_str(), 0);
    DrawOnAmplitude();
    const SoundProject before = m_pForm->Project();
    {
        const testfs::OtherUser other; // root would read a folder of mode 000
        UseSlotDialog("LoadProjButton", 8);
    }
    ::chmod(SlotPath(8).c_str(), 0755);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(m_Messages[0].text.startsWith(
        "Slot 8 cannot be read (Permission denied); nothing was loaded."))
        << m_Messages[0].text.toStdString();
    EXPECT_TRUE(m_Messages[0].text.contains(QString::fromStdString(SlotPath(8).string())));
    EXPECT_TRUE(SameElements(m_pForm->Project().CurrentAmplitude, before.CurrentAmplitude));
}

TEST_F(SlotWindowTest, DamagedSlotNamesTheRefusedFilesAndKeepsTheirCurves)
{
    const SoundProject saved = DistinctProject(12);
    ASSERT_TRUE(SaveProjectSlot(saved, SlotPath(2).string(), "damaged").Ok());
    fs::resize_file(SlotPath(2) / "a1", 1000); // cut short
    // A complete, well-formed file with 100 points, so it is the count that gets it refused,
    // whereas a1 is broken off in the middle.
    Block shortCurve(100);
    ASSERT_TRUE(shortCurve.Save((SlotPath(2) / "f4").string())); // a wrong count
    fs::remove(SlotPath(2) / "d0");
    const SoundProject before = m_pForm->Project();

    UseSlotDialog("LoadProjButton", 2);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].icon, QMessageBox::Warning);
    const QString& text = m_Messages[0].text;
    EXPECT_TRUE(text.contains(QString::fromStdString(SlotPath(2).string()))) << text.toStdString();
    EXPECT_TRUE(text.contains("not a curve of 8192 points: a1, f4")) << text.toStdString();
    EXPECT_TRUE(text.contains("missing: d0")) << text.toStdString();

    const SoundProject& loaded = m_pForm->Project();
    EXPECT_TRUE(SameElements(loaded.Frames[1].Amplitude, before.Frames[1].Amplitude));
    EXPECT_TRUE(SameElements(loaded.Frames[4].Frequency, before.Frames[4].Frequency));
    EXPECT_TRUE(SameElements(loaded.Frames[0].Distortion, before.Frames[0].Distortion));
    // Refusal is per curve, not per frame or slot: frame 1 keeps the window's amplitude but takes
    // its frequency from the slot.
    EXPECT_TRUE(SameElements(loaded.Frames[1].Frequency, saved.Frames[1].Frequency));
    EXPECT_TRUE(SameElements(loaded.Frames[5].Amplitude, saved.Frames[5].Amplitude));
}

// A save that fails says where and why, and the slot keeps its old project.
enum class SaveFault
{
    FileSizeLimit,
    ReadOnlyFolder,
};

class FailedWindowSaveTest : public SlotWindowTest, public ::testing::WithParamInterface<SaveFault>
{
};

TEST_P(FailedWindowSaveTest, SaysWhyAndKeepsTheOldSlot)
{
    UseSlotDialog("SaveProjButton", 6, "first");
    ASSERT_TRUE(m_Messages.empty());
    const auto before = FolderBytes(SlotPath(6));
    const auto slotsBefore = FolderBytes(m_data);
    // Changes the project, so an overwrite by the failed save would show as different bytes.
    QTest::mouseClick(Find<QPushButton>("RandomButton"), Qt::LeftButton);

    std::string reason;
    if (GetParam() == SaveFault::FileSizeLimit)
    {
        // The limit lasts until the end of this block. A curve of 8192 points does not fit in 4096
        // bytes even at one byte per point, so the write fails with EFBIG.
        const testfs::FileSizeLimit limit(4096);
        UseSlotDialog("SaveProjButton", 6, "second");
        reason = std::strerror(EFBIG);
    }
    else
    {
        const testfs::ReadOnlyFolder readOnly(m_data);
        if (!readOnly.Active()) GTEST_SKIP() << "a folder cannot be made read-only here";
        UseSlotDialog("SaveProjButton", 6, "second");
        // The error depends on how the folder was made read-only: a read-only mount reports EROFS,
        // permission bits report EACCES.
        reason = std::strerror(testfs::PrivateMounts() ? EROFS : EACCES);
    }

    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(m_Messages[0].caption, "Error");
    const std::string text = m_Messages[0].text.toStdString();
    EXPECT_NE(text.find(SlotPath(6).string()), std::string::npos) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_EQ(FolderBytes(SlotPath(6)), before);
    EXPECT_EQ(FolderBytes(m_data), slotsBefore); // no temporary folder left
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedWindowSaveTest,
                         ::testing::Values(SaveFault::FileSizeLimit, SaveFault::ReadOnlyFolder),
                         [](const auto& info) {
                             return info.param == SaveFault::FileSizeLimit ? "FileSizeLimit"
                                                                           : "ReadOnlyFolder";
                         });

// corvane-render installed beside the program finds the same data folder.
TEST_F(SlotWindowTest, CommandLineRendersTheSlotTheWindowSaved)
{
    // Placed in "bin" next to "userdata", the layout in which the tool looks for its data.
    const fs::path render = m_data.parent_path() / "corvane-render";
    fs::copy_file(CORVANE_RENDER, render);
    UseDistinctFrames(13, 3); // the list shows "4" selected
    DrawOnAmplitude();
    const std::vector<std::int16_t> sound = Render("2");
    UseSlotDialog("SaveProjButton", 7, "for the command line");
    ASSERT_TRUE(m_Messages.empty());

    const fs::path out = m_scratch.Path() / "out.wav";
    // XDG_DATA_HOME points into the scratch folder, so the user's own data cannot be picked up.
    // Steps and selection repeat the window's; --selected counts from 1, so 4 is index 3.
    const std::string command = "XDG_DATA_HOME='" + (m_scratch.Path() / "xdg").string() + "' '" +
                                render.string() + "' --slot 7 --steps 2 --selected 4 -o '" +
                                out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, whose exit code means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    const std::string wav = ReadBytes(out);
    // A 44-byte WAV header, then two bytes per sample: 1000 samples make 2044 bytes.
    ASSERT_EQ(wav.size(), 44 + 2 * sound.size());
    std::vector<std::int16_t> rendered(sound.size());
    std::memcpy(rendered.data(), wav.data() + 44, 2 * sound.size());
    EXPECT_EQ(rendered, sound);
}

} // namespace
