// SPDX-License-Identifier: GPL-3.0-or-later
// Crash recovery driven through the real window offscreen: the work kept
// after strokes, a frame choice, the step count and Bass comes back in a
// new window pixel for pixel as one undo step; No sets it aside and starts
// clean; a confirmed exit removes the window's folder, an exit not
// confirmed keeps it; and strokes stay as smooth while the disk stalls
// every recovery write as when it does not.

#include "MemoryWaveOut.h"
#include "ProjectSlots.h"
#include "Recovery.h"
#include "SlotTestSupport.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace slottest;

namespace
{

const char* const BoxNames[] = {"AmplPaintBox", "FreqPaintBox", "DistPaintBox", "ModlPaintBox"};

void Pump()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The identity of a process that ran and is gone: a window's folder renamed
// to it is what a killed window leaves.
ProcessIdentity DeadProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        for (;;)
            ::pause();
    }
    ProcessIdentity identity{pid, 0};
    EXPECT_TRUE(ProcessStartTime(pid, identity.start));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return identity;
}

// What the window shows: its four graphs as pixels and its fields.
struct Shown
{
    std::vector<QImage> graphs;
    QString steps;
    bool bBass = false;
    int iFrame = -1;
    QString duration;
};

class RecoveryWindowTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        SetWaveOutBackend(&m_Memory);
        TCvnMainForm::RecoveryDelayMs = 20;
        TCvnMainForm::MessageBoxHook = [this](QWidget*, QMessageBox::Icon, const QString&,
                                              const QString& text, QMessageBox::StandardButtons)
        {
            m_Messages.push_back(text);
            return m_Answer;
        };
        m_Root = (m_Scratch.Path() / "recovery").string();
    }

    void TearDown() override
    {
        TCvnMainForm::MessageBoxHook = nullptr;
        TCvnMainForm::RecoveryWrittenHook = nullptr;
        TCvnMainForm::RecoveryDelayMs = 1000;
        SetFlushCall(nullptr);
        SetWaveOutBackend(nullptr);
    }

    std::unique_ptr<TCvnMainForm> NewWindow()
    {
        auto pForm = std::make_unique<TCvnMainForm>();
        pForm->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pForm.get()));
        pForm->KeepRecovery(m_Root);
        Pump();
        return pForm;
    }

    static TPaintBox* Box(TCvnMainForm& form, int i)
    {
        return form.findChild<TPaintBox*>(BoxNames[i]);
    }

    static void Stroke(TCvnMainForm& form, int i, int y0, int y1, int moves = 2)
    {
        TPaintBox* pBox = Box(form, i);
        QTest::mousePress(pBox, Qt::LeftButton, {}, QPoint(5, y0));
        Pump();
        for (int k = 1; k <= moves; ++k)
        {
            QTest::mouseMove(pBox, QPoint(5 + (pBox->width() - 10) * k / moves, k % 2 ? y1 : y0));
            Pump();
        }
        QTest::mouseRelease(pBox, Qt::LeftButton, {}, QPoint(pBox->width() - 5, y0));
        Pump();
    }

    static Shown Show(TCvnMainForm& form)
    {
        form.repaint();
        Shown shown;
        for (int i = 0; i < 4; ++i)
            shown.graphs.push_back(Box(form, i)->grab().toImage());
        shown.steps = form.LoopsEdit->text();
        shown.bBass = form.BassCheckBox->isChecked();
        shown.iFrame = form.ListBox1->currentRow();
        shown.duration = form.findChild<QLabel*>("DurationLabel")->text();
        return shown;
    }

    static void ExpectSame(const Shown& a, const Shown& b)
    {
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(a.graphs[i] == b.graphs[i]) << BoxNames[i];
        EXPECT_EQ(a.steps, b.steps);
        EXPECT_EQ(a.bBass, b.bBass);
        EXPECT_EQ(a.iFrame, b.iFrame);
        EXPECT_EQ(a.duration, b.duration);
    }

    // Waits until the window's folder holds what it shows (a safety cap
    // only: the write follows the changes by RecoveryDelayMs).
    bool WaitForKept(TCvnMainForm& form)
    {
        return QTest::qWaitFor(
            [&]
            {
                RecoveredWork kept{form.Project(), {}, 0};
                if (!LoadRecovery(form.RecoveryFolder(), kept).Ok()) return false;
                const SoundProject& p = form.Project();
                const auto same = [](const Block& a, const Block& b)
                { return std::equal(a.m_pData, a.m_pData + PointsPerCurve, b.m_pData); };
                return same(kept.project.CurrentAmplitude, p.CurrentAmplitude) &&
                       same(kept.project.CurrentDistortion, p.CurrentDistortion) &&
                       kept.project.CurrentIndex == p.CurrentIndex &&
                       kept.project.CurrentBass == p.CurrentBass &&
                       kept.options == std::vector<std::pair<std::string, std::string>>{
                                           {"Bass", p.CurrentBass ? "true" : "false"},
                                           {"Steps", form.LoopsEdit->text().toStdString()},
                                           {"Loop", form.LoopCheckBox->isChecked() ? "true" : "false"}};
            },
            20000);
    }

    // The folders in the recovery root.
    std::vector<std::string> RootNames() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(m_Root, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchFolder m_Scratch;
    MemoryWaveOut m_Memory;
    std::string m_Root;
    std::vector<QString> m_Messages;
    QMessageBox::StandardButton m_Answer = QMessageBox::Yes;
};

} // namespace

TEST_F(RecoveryWindowTest, YesRestoresTheWorkPixelForPixelAsOneUndoStep)
{
    std::unique_ptr<TCvnMainForm> pBefore = NewWindow();
    EXPECT_TRUE(m_Messages.empty()) << "nothing to offer";
    Stroke(*pBefore, 0, 10, 60);
    pBefore->ListBox1->setCurrentRow(3); // as a click on frame 4
    Pump();
    Stroke(*pBefore, 2, 70, 5, 5);
    Stroke(*pBefore, 3, 40, 10);
    pBefore->LoopsEdit->setText("17");
    pBefore->BassCheckBox->click();
    Stroke(*pBefore, 1, 20, 50); // in the Bass range
    Pump();
    ASSERT_TRUE(WaitForKept(*pBefore));
    const Shown worked = Show(*pBefore);
    RecoveredWork kept{pBefore->Project(), {}, 0};
    ASSERT_TRUE(LoadRecovery(pBefore->RecoveryFolder(), kept).Ok());

    // The window ends without its exit (as killed): its folder stays, and
    // its process is gone.
    const std::string folder = pBefore->RecoveryFolder();
    pBefore.reset();
    const std::string orphan = m_Root + "/" + RecoveryFolderName(DeadProcess());
    fs::rename(folder, orphan);

    std::unique_ptr<TCvnMainForm> pAfter = std::make_unique<TCvnMainForm>();
    pAfter->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pAfter.get()));
    const Shown fresh = Show(*pAfter);
    pAfter->KeepRecovery(m_Root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_Messages.empty(); }, 10000));
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0],
              QString("Corvane did not close normally. Restore the work from %1?")
                  .arg(QDateTime::fromSecsSinceEpoch(kept.changedAt).toString("HH:mm")));
    Pump();
    ExpectSame(Show(*pAfter), worked);
    EXPECT_TRUE(pAfter->isWindowModified()) << "the work is in no slot";
    EXPECT_EQ(pAfter->History().Stack().count(), 1) << "one undo step";

    // Set aside, not offered again.
    const std::vector<std::string> names = RootNames();
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.rfind("aside-", 0) == 0; }),
              1);
    EXPECT_FALSE(fs::exists(orphan));

    pAfter->History().Undo();
    Pump();
    ExpectSame(Show(*pAfter), fresh);
    pAfter->History().Redo();
    Pump();
    ExpectSame(Show(*pAfter), worked);
}

TEST_F(RecoveryWindowTest, NoSetsTheWorkAsideAndStartsClean)
{
    RecoveredWork work{DistinctProject(5), {{"Bass", "true"}, {"Steps", "42"}}, 1'800'000'000};
    work.project.CurrentIndex = 2;
    work.project.SelectFrame(2);
    const std::string orphan = m_Root + "/" + RecoveryFolderName(DeadProcess());
    ASSERT_TRUE(SaveRecovery(work, orphan).Ok());

    m_Answer = QMessageBox::No;
    std::unique_ptr<TCvnMainForm> pForm = std::make_unique<TCvnMainForm>();
    pForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pForm.get()));
    const Shown fresh = Show(*pForm);
    pForm->KeepRecovery(m_Root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_Messages.empty(); }, 10000));
    Pump();
    ExpectSame(Show(*pForm), fresh);
    EXPECT_FALSE(pForm->isWindowModified());
    EXPECT_EQ(pForm->History().Stack().count(), 0);

    // Kept aside whole, and not offered again by a later start.
    std::vector<std::string> names = RootNames();
    ASSERT_EQ(names.size(), 1u) << "nothing changed here: this window wrote nothing";
    EXPECT_EQ(names[0].rfind("aside-", 0), 0u);
    RecoveredWork back{work.project, {}, 0};
    EXPECT_TRUE(LoadRecovery(m_Root + "/" + names[0], back).Ok());
    EXPECT_EQ(back.options, work.options);
    pForm.reset();
    m_Messages.clear();
    std::unique_ptr<TCvnMainForm> pLater = NewWindow();
    Pump();
    EXPECT_TRUE(m_Messages.empty());
}

TEST_F(RecoveryWindowTest, EveryOrphanIsOfferedNewestFirstAndDamageIsNamed)
{
    RecoveredWork older{DistinctProject(6), {{"Steps", "6"}}, 1'800'000'000};
    RecoveredWork newer{DistinctProject(7), {{"Steps", "7"}}, 1'800'003'600};
    older.project.SelectFrame(0);
    newer.project.SelectFrame(0);
    const std::string olderFolder = m_Root + "/" + RecoveryFolderName(DeadProcess());
    const std::string newerFolder = m_Root + "/" + RecoveryFolderName(DeadProcess());
    ASSERT_TRUE(SaveRecovery(older, olderFolder).Ok());
    ASSERT_TRUE(SaveRecovery(newer, newerFolder).Ok());
    fs::remove(newerFolder + "/state/f2"); // damaged

    std::unique_ptr<TCvnMainForm> pForm = NewWindow(); // Yes to both
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_Messages.size() >= 3; }, 10000));
    const auto time = [](std::int64_t at)
    { return QDateTime::fromSecsSinceEpoch(at).toString("HH:mm"); };
    EXPECT_TRUE(m_Messages[0].endsWith(time(newer.changedAt) + "?")) << m_Messages[0].toStdString();
    EXPECT_NE(m_Messages[1].indexOf("missing: f2"), -1) << m_Messages[1].toStdString();
    EXPECT_TRUE(m_Messages[2].endsWith(time(older.changedAt) + "?")) << m_Messages[2].toStdString();
    Pump();
    // The last one answered Yes is what the window holds; undo goes back to the first.
    EXPECT_EQ(pForm->LoopsEdit->text(), "6");
    pForm->History().Undo();
    EXPECT_EQ(pForm->LoopsEdit->text(), "7");
}

TEST_F(RecoveryWindowTest, ConfirmedExitRemovesTheFolderOtherwiseItStays)
{
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes})
    {
        std::unique_ptr<TCvnMainForm> pForm = NewWindow();
        EXPECT_FALSE(fs::exists(pForm->RecoveryFolder())) << "nothing changed: nothing written";
        Stroke(*pForm, 0, 10, 60);
        ASSERT_TRUE(WaitForKept(*pForm));
        const std::string folder = pForm->RecoveryFolder();
        m_Answer = answer; // "Are you sure?"
        pForm->close();
        Pump();
        EXPECT_EQ(fs::exists(folder), answer == QMessageBox::No);
        if (answer == QMessageBox::No) RemoveRecoveryFolder(folder);
    }
}

namespace
{

// A disk that stalls every recovery write at its first flush until released.
struct StallingDisk
{
    static inline std::mutex mutex;
    static inline std::condition_variable wake;
    static inline bool bReleased = true;
    static inline std::atomic<int> stalled{0}; // flushes waiting now

    static int Flush(int)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++stalled;
        wake.wait(lock, [] { return bReleased; });
        --stalled;
        return 0;
    }
    static inline bool bForGood = false; // the safety net released it: no more stalls

    static void Hold()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        bReleased = bForGood;
    }
    static void ReleaseForGood()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            bForGood = true;
        }
        Release();
    }
    static void Release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            bReleased = true;
        }
        wake.notify_all();
    }
};

} // namespace

// Strokes, each followed by its recovery write's hand-over, on a disk that
// stalls every write and on one that does not, in short rounds taken in
// turns: the longest time the window spends on one event is the same (the
// window never waits for the writer), while the stalled writer finishes no
// write.
TEST_F(RecoveryWindowTest, StrokesStaySmoothWhileTheDiskStalls)
{
    TCvnMainForm::RecoveryDelayMs = 0; // each stroke's end hands its state over at once
    std::atomic<int> written{0};
    TCvnMainForm::RecoveryWrittenHook = [&](const SlotSaveResult&) { ++written; };
    SetFlushCall(&StallingDisk::Flush);
    std::unique_ptr<TCvnMainForm> pForm = NewWindow();
    // However the test ends, the disk is released before the window (whose
    // end waits for the write in progress) goes.
    // A window that waited on the disk would wait for ever: a safety net
    // releases the disk after a minute, and the gap it leaves fails the test.
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool bDone = false;
    std::thread safetyNet(
        [&]
        {
            std::unique_lock<std::mutex> lock(doneMutex);
            if (!doneWake.wait_for(lock, std::chrono::seconds(60), [&] { return bDone; }))
                StallingDisk::ReleaseForGood();
        });
    struct ReleaseAtEnd
    {
        std::unique_ptr<TCvnMainForm>& form;
        std::function<void()> stop;
        ~ReleaseAtEnd()
        {
            stop();
            StallingDisk::Release();
            form.reset();
        }
    } releaseAtEnd{pForm, [&]
                   {
                       {
                           const std::lock_guard<std::mutex> lock(doneMutex);
                           bDone = true;
                       }
                       doneWake.notify_all();
                       safetyNet.join();
                   }};

    // The longest single event of rounds of strokes, in nanoseconds.
    // Every stroke draws something new (a stroke that changes nothing is
    // no change, and nothing would be written).
    int strokes = 0;
    const auto longestEvent = [&]
    {
        qint64 longest = 0;
        QElapsedTimer clock;
        TPaintBox* pBox = Box(*pForm, 0);
        for (int stroke = 0; stroke < 4; ++stroke)
        {
            const int y = 5 + (++strokes * 7) % 60;
            const auto timed = [&](auto&& event)
            {
                clock.start();
                event();
                Pump();
                longest = std::max(longest, clock.nsecsElapsed());
            };
            timed([&] { QTest::mousePress(pBox, Qt::LeftButton, {}, QPoint(5, y)); });
            for (int k = 1; k <= 10; ++k)
                timed(
                    [&]
                    { QTest::mouseMove(pBox, QPoint(5 + k * (pBox->width() - 10) / 10, y + k)); });
            timed([&]
                  { QTest::mouseRelease(pBox, Qt::LeftButton, {}, QPoint(pBox->width() - 5, y)); });
            timed([] {}); // the hand-over, when the timer of the stroke's end runs out
        }
        return longest;
    };

    // Many short rounds in turns, so that what else the machine runs
    // meanwhile falls on both sides alike and the medians see past it.
    constexpr int Rounds = 15;
    std::vector<qint64> free;
    std::vector<qint64> stalled;
    for (int round = 0; round < Rounds; ++round)
    {
        const int before = written;
        free.push_back(longestEvent());
        // The free disk's writes finish.
        ASSERT_TRUE(QTest::qWaitFor([&] { return written > before; }, 20000));

        StallingDisk::Hold();
        Stroke(*pForm, 1, 5 + round, 50 - round);
        ASSERT_TRUE(QTest::qWaitFor([] { return StallingDisk::stalled > 0; }, 20000))
            << "a write waits on the disk";
        const int writtenBefore = written; // the writes before the stalled one have ended
        stalled.push_back(longestEvent());
        EXPECT_GT(StallingDisk::stalled.load(), 0) << "the disk stalled the whole round";
        EXPECT_EQ(written.load(), writtenBefore) << "no write finished while the disk stalled";
        StallingDisk::Release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return written > writtenBefore; }, 20000));
    }
    std::sort(free.begin(), free.end());
    std::sort(stalled.begin(), stalled.end());
    // The least disturbed round of each side: what else the machine runs
    // lengthens some rounds of both, while a window that waited on the
    // stalled disk would wait in every stalled round.
    const std::size_t mid = Rounds / 2;
    EXPECT_LE(stalled.front(), 3 * free.front())
        << "longest event per round: free " << free.front() << ", median " << free[mid] << ", "
        << free.back() << " ns; stalled " << stalled.front() << ", median " << stalled[mid] << ", "
        << stalled.back() << " ns";
    std::printf("longest event per round: free %lld ns (median %lld, most %lld), stalled %lld "
                "ns (median %lld, most %lld)\n",
                static_cast<long long>(free.front()), static_cast<long long>(free[mid]),
                static_cast<long long>(free.back()), static_cast<long long>(stalled.front()),
                static_cast<long long>(stalled[mid]), static_cast<long long>(stalled.back()));
}

// A recovery root that cannot be written: the window works on and its
// message line says why the work is not kept; a later write that succeeds
// clears it.
TEST_F(RecoveryWindowTest, AWriteThatFailsIsShownOnTheMessageLine)
{
    fs::create_directories(m_Scratch.Path());
    std::ofstream(m_Root) << "not a folder";
    std::unique_ptr<TCvnMainForm> pForm = NewWindow();
    Stroke(*pForm, 0, 10, 60);
    // The pointer leaves the graph, whose readout the line shows meanwhile.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pForm->AmplPaintBox, &leave);
    QLabel* pLine = pForm->MessageLabel;
    ASSERT_TRUE(QTest::qWaitFor([&] { return pLine->isVisible(); }, 20000));
    EXPECT_EQ(pLine->text(), "The work is not kept for recovery.");
    EXPECT_EQ(pLine->toolTip(), "could not create the recovery folder: Not a directory.");
    EXPECT_TRUE(m_Messages.empty()) << "no box interrupts the work";

    fs::remove(m_Root);
    Stroke(*pForm, 0, 50, 5);
    QApplication::sendEvent(pForm->AmplPaintBox, &leave);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pLine->isVisible(); }, 20000));
    EXPECT_TRUE(WaitForKept(*pForm));
}
