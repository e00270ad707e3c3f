// SPDX-License-Identifier: GPL-3.0-or-later
// The channel dialog driven offscreen: its look, the default button after a
// Left and after a Right choice, and WaveSignal::Load of two-channel files
// asking through it, answered by clicking while it is open.

#include "SignalMessages.h"
#include "TChannelForm.h"
#include "WavFixtures.h"
#include "WavReader.h"
#include "WaveSignal.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_signals";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv); // lives until the tests end
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// What the open dialog showed when the test answered it.
struct Seen
{
    bool bModal = false;
    QString fileText;
    bool bLeftDefault = false;
    bool bRightDefault = false;
    QString focus; // objectName of the control that has (or gets) the focus
};

// Answers the next modal dialog with act once it is open, after noting what it shows.
void AnswerWhenOpen(Seen& seen, std::function<void(TChannelForm&)> act)
{
    QTimer::singleShot(0,
                       [&seen, act]
                       {
                           auto* pForm =
                               qobject_cast<TChannelForm*>(QApplication::activeModalWidget());
                           ASSERT_NE(pForm, nullptr) << "no channel dialog is open";
                           seen.bModal = pForm->isModal() && pForm->isVisible();
                           seen.fileText = pForm->FileEdit->text();
                           seen.bLeftDefault = pForm->LeftButton->isDefault();
                           seen.bRightDefault = pForm->RightButton->isDefault();
                           if (QWidget* pFocus = pForm->focusWidget())
                               seen.focus = pFocus->objectName();
                           act(*pForm);
                       });
}

void Click(QPushButton* pButton)
{
    QTest::mouseClick(pButton, Qt::LeftButton);
}

std::vector<std::string> g_messages;
void RecordMessage(const std::string& text, const std::string&)
{
    g_messages.push_back(text);
}

class ChannelFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App();
        LoadChannel = 0; // a fresh run
        g_messages.clear();
        m_previous = SetSignalMessageReporter(&RecordMessage);
    }
    void TearDown() override
    {
        SetSignalMessageReporter(m_previous);
        LoadChannel = 0;
    }

    SignalMessageFn m_previous = nullptr;
};

} // namespace

TEST_F(ChannelFormTest, LooksAsAFixedDialogWithoutCloseBox)
{
    TChannelForm form;
    EXPECT_EQ(form.objectName(), "TChannelForm");
    EXPECT_EQ(form.windowTitle(), "Channel to use");
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_EQ(form.minimumSize(), QSize(203, 68));
    EXPECT_EQ(form.maximumSize(), QSize(203, 68));

    ASSERT_EQ(form.findChild<QLineEdit*>("FileEdit"), form.FileEdit);
    ASSERT_EQ(form.findChild<QPushButton*>("LeftButton"), form.LeftButton);
    ASSERT_EQ(form.findChild<QPushButton*>("RightButton"), form.RightButton);
    EXPECT_EQ(form.FileEdit->geometry(), QRect(8, 8, 193, 21));
    EXPECT_TRUE(form.FileEdit->isReadOnly());
    EXPECT_EQ(form.LeftButton->geometry(), QRect(24, 40, 75, 25));
    EXPECT_EQ(form.LeftButton->text(), "Left");
    EXPECT_EQ(form.RightButton->geometry(), QRect(111, 40, 75, 25));
    EXPECT_EQ(form.RightButton->text(), "Right");
    EXPECT_EQ(form.LeftButton->nextInFocusChain(), form.RightButton); // tab order 0, 1
}

// A run's choices in turn: the default is the button of the channel not
// chosen last time, and it has the focus.
TEST_F(ChannelFormTest, DefaultButtonIsTheChannelNotChosenLastTime)
{
    struct Turn
    {
        bool bPressRight;
        bool bLeftDefault; // expected while the dialog is open
        int channel;       // expected afterwards
    };
    const Turn turns[] = {
        {false, false, 0}, // first ask of the run (0): Right is the default; Left stores 0
        {true, false, 1},  // still 0: Right is the default; Right stores 1
        {false, true, 0},  // after Right: Left is the default
        {true, false, 1},  {true, true, 1}, // after Right, Right again: Left stays the default
    };
    TChannelForm form;
    int channel = 0;
    for (const Turn& t : turns)
    {
        Seen seen;
        AnswerWhenOpen(seen, [&t](TChannelForm& f)
                       { Click(t.bPressRight ? f.RightButton : f.LeftButton); });
        form.AskChannel("/tmp/some folder/sound.wav", channel);
        EXPECT_TRUE(seen.bModal);
        EXPECT_EQ(seen.fileText, "/tmp/some folder/sound.wav");
        EXPECT_EQ(seen.bLeftDefault, t.bLeftDefault);
        EXPECT_EQ(seen.bRightDefault, !t.bLeftDefault);
        EXPECT_EQ(seen.focus, t.bLeftDefault ? "LeftButton" : "RightButton");
        EXPECT_EQ(channel, t.channel);
        EXPECT_FALSE(form.isVisible());
    }
}

TEST_F(ChannelFormTest, KeysTakeTheDefaultOrLeaveTheChoiceAndTheNameCannotBeEdited)
{
    TChannelForm form;
    int channel = 1;
    Seen seen;
    // Typing into the name changes nothing; Enter there takes the default (Left).
    AnswerWhenOpen(seen,
                   [](TChannelForm& f)
                   {
                       QTest::keyClicks(f.FileEdit, "xyz");
                       QTest::keyClick(f.FileEdit, Qt::Key_Return);
                   });
    form.AskChannel("a.wav", channel);
    EXPECT_EQ(form.FileEdit->text(), "a.wav");
    EXPECT_EQ(channel, 0);

    // Escape closes it another way: the variable keeps its value.
    AnswerWhenOpen(seen, [](TChannelForm& f) { QTest::keyClick(&f, Qt::Key_Escape); });
    form.AskChannel("b.wav", channel);
    EXPECT_EQ(channel, 0);
    EXPECT_FALSE(form.isVisible());
}

// Load of two-channel files in the program: the form made at start-up asks.
TEST_F(ChannelFormTest, LoadOfTwoChannelFilesAsksThroughTheDialog)
{
    if (!HaveWavFixtureTools())
        GTEST_SKIP() << "python3 and sox make the files";
    const fs::path dir =
        fs::temp_directory_path() / ("cvn_channelform_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string output;
    ASSERT_TRUE(MakeWavFixtures(dir, output)) << output;

    TChannelForm form;
    form.UseForWavLoads();
    const fs::path stereo = dir / "s16_stereo.wav";
    for (const int channel : {1, 0})
    {
        Seen seen;
        AnswerWhenOpen(seen, [channel](TChannelForm& f)
                       { Click(channel ? f.RightButton : f.LeftButton); });
        WaveSignal s;
        ASSERT_TRUE(s.Load(stereo.string()));
        EXPECT_TRUE(seen.bModal);
        EXPECT_EQ(seen.fileText.toStdString(), stereo.string());
        // First Right is the default; after choosing Right, Left is.
        EXPECT_EQ(seen.bLeftDefault, channel == 0);
        EXPECT_EQ(LoadChannel, channel);
        const DecodedWav reference = ExpectedChannel(stereo, channel);
        ASSERT_TRUE(reference.bOk);
        ASSERT_EQ(s.m_iCount, static_cast<int>(reference.values.size()));
        EXPECT_TRUE(std::equal(reference.values.begin(), reference.values.end(), s.m_pSamples));
    }

    // A two-channel file of a kind not read: the dialog first, then the refusal.
    Seen seen;
    AnswerWhenOpen(seen,
                   [](TChannelForm& f)
                   {
                       EXPECT_TRUE(g_messages.empty()); // nothing said before the question
                       Click(f.RightButton);
                   });
    WaveSignal s;
    EXPECT_FALSE(s.Load((dir / "f16_stereo.wav").string()));
    EXPECT_TRUE(seen.bModal);
    EXPECT_EQ(g_messages, std::vector<std::string>{"Strange kind of data!"});

    fs::remove_all(dir);
}
