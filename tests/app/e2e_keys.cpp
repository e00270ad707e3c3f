// SPDX-License-Identifier: GPL-3.0-or-later
// End to end through a private PulseAudio server: a key played in the
// window (Keys and Hold on, the key G4's place) is recorded from the sink's
// monitor and equals, sample for sample, what corvane-render --transpose 7
// writes of the same slot; then a second key, played once more, is heard
// again without a new rendering.

#include "../signals/e2e/PulseServer.h"

#include "KeyLayout.h"
#include "KeyOutput.h"
#include "KeyVoice.h"
#include "ProjectFolder.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"
#include "TCvnMainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

PulseServer* g_pServer = nullptr;

std::vector<std::int16_t> ReadSamples(const std::string& path, std::size_t skipBytes)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples;
    for (std::size_t i = skipBytes; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<std::int16_t>(
            static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
    return samples;
}

std::int64_t FirstNonZero(const std::vector<std::int16_t>& v, std::size_t from = 0)
{
    for (std::size_t i = from; i < v.size(); ++i)
        if (v[i] != 0) return static_cast<std::int64_t>(i);
    return -1;
}

std::int64_t CapturedSamples()
{
    std::error_code error;
    const auto size = std::filesystem::file_size(g_pServer->Capture(), error);
    return error ? 0 : static_cast<std::int64_t>(size / 2);
}

void Key(QWidget* pTarget, QEvent::Type type, int iScanCode)
{
    QKeyEvent event(type, Qt::Key_B, Qt::NoModifier,
                    static_cast<quint32>(iScanCode + XkbKeycodeOffset), 0, 0, "b");
    QApplication::sendEvent(pTarget, &event);
}

TEST(KeysServer, AKeysSoundIsTheTransposedRenderingSampleForSample)
{
    // A short project (about two seconds at two steps), saved as a slot.
    SoundProject project;
    for (int i = 0; i < FrameCount; ++i)
    {
        project.SelectFrame(i);
        project.Randomize();
        project.CurrentDuration = 0.15 + 0.02 * i;
    }
    project.SyncCurrentFrame();
    const std::string folder = g_pServer->Folder() + "/slot";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(SaveProjectFolder(project, folder, "keys").Ok());
    const std::string wav = g_pServer->Folder() + "/g4.wav";
    const std::string command = std::string("'") + CORVANE_RENDER + "' '" + folder +
                                "' --steps 2 --transpose 7 -o '" + wav + "' 2>'" +
                                g_pServer->Folder() + "/render.log'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::int16_t> expected = ReadSamples(wav, 44);
    const std::int64_t iExpectedStart = FirstNonZero(expected);
    ASSERT_GE(iExpectedStart, 0);
    const std::int64_t iCount = static_cast<std::int64_t>(expected.size()) - iExpectedStart;
    ASSERT_GT(iCount, 44100); // more than a second of sound

    TCvnMainForm::MessageBoxHook = [](QWidget*, QMessageBox::Icon, const QString&,
                                      const QString& text, QMessageBox::StandardButtons)
    {
        ADD_FAILURE() << text.toStdString();
        return QMessageBox::Ok;
    };
    int renders = 0;
    TCvnMainForm::EngineFactory = [&renders](const SoundProject& p)
    {
        ++renders;
        return MakeDefaultEngine(p);
    };
    // A third of a second of buffer: what is compared is every sample of the
    // path, which a dropout on a machine busier than its processors would
    // hide (the program's own 22 ms are measured by bench_keys).
    KeyOutput::SetAskedBufferBytes(32768);
    {
        TCvnMainForm form;
        ASSERT_TRUE(LoadProjectFolder(form.Project(), folder, 0).Ok());
        form.findChild<QLineEdit*>("LoopsEdit")->setText("2");
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.findChild<QCheckBox*>("HoldCheckBox")->setChecked(true);
        form.findChild<QCheckBox*>("KeysCheckBox")->setChecked(true);
        ASSERT_TRUE(g_pServer->StartRecorder());
        QWidget* pTarget = form.findChild<QWidget*>("ListBox1");
        KeyVoice& voice = form.KeysVoice();

        const int ScanB = 48; // G, seven semitones above the lower row's C
        for (int round = 0; round < 2; ++round)
        {
            const std::int64_t iBefore = CapturedSamples();
            Key(pTarget, QEvent::KeyPress, ScanB);
            Key(pTarget, QEvent::KeyRelease, ScanB); // Hold: it plays on
            ASSERT_TRUE(QTest::qWaitFor([&] { return !voice.Sounding(); }, 60000))
                << "the note never ended";
            // Until the recorder holds all of it, and a tenth of a second more.
            ASSERT_TRUE(QTest::qWaitFor(
                [&]
                {
                    const std::vector<std::int16_t> c = ReadSamples(g_pServer->Capture(), 0);
                    const std::int64_t s = FirstNonZero(c, static_cast<std::size_t>(iBefore));
                    return s >= 0 && CapturedSamples() >= s + iCount + 4410;
                },
                60000))
                << "the recording never held the whole note";
            const std::vector<std::int16_t> capture = ReadSamples(g_pServer->Capture(), 0);
            const std::int64_t iStart = FirstNonZero(capture, static_cast<std::size_t>(iBefore));
            std::int64_t iMismatches = 0, iFirst = -1;
            for (std::int64_t i = 0; i < iCount; ++i)
                if (capture[iStart + i] != expected[iExpectedStart + i])
                {
                    ++iMismatches;
                    if (iFirst < 0) iFirst = i;
                }
            EXPECT_EQ(iMismatches, 0) << "round " << round << ", first at " << iFirst;
            // Silence after the note: nothing repeated or left over.
            for (std::int64_t i = iStart + iCount; i < iStart + iCount + 4410; ++i)
                ASSERT_EQ(capture[i], 0) << i - iStart;
        }
        EXPECT_EQ(renders, 1); // the second time it was kept
        g_pServer->StopRecorder();
    }
    KeyOutput::SetAskedBufferBytes(0);
    TCvnMainForm::MessageBoxHook = nullptr;
    TCvnMainForm::EngineFactory = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PulseServer server; // private HOME and PULSE_SERVER
    if (!server.Start())
    {
        std::fprintf(stderr, "the private PulseAudio daemon did not start; see %s/pulseaudio.log\n",
                     server.Folder().c_str());
        return 1;
    }
    g_pServer = &server;
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    g_pServer = nullptr;
    return result;
}
