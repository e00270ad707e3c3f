// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's rendering: the cached rendering's rule (discard on every
// change, render when none is held) and the rendering itself, on a worker
// thread while the window keeps painting and only Escape or a close request
// reach the program; while a loop plays, every change renders the project
// again in the background instead (LiveRenderer) and the loop takes the
// result over.

#include "LiveRenderer.h"
#include "SynthesisEngine.h"
#include "TCvnMainForm.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>

namespace
{

// A count of samples as seconds: "1920.0 s".
QString SecondsText(std::int64_t iSamples)
{
    return QString::asprintf("%.1f s", static_cast<double>(iSamples) / SampleRate);
}

} // namespace

void TCvnMainForm::DiscardRendering()
{
    CancelRendering();
    KeysSoundChanged();
    SetMessageLine(QString()); // it spoke of the sound before this change
    if (RenderForLoop())
        return; // the loop plays on and takes the new rendering over
    if (!m_pRendering)
        return;
    // The device holds samples made from the block until Stop has returned.
    m_pRendering->Stop();
    m_pRendering.reset();
}

// Stops a running rendering and waits for its worker; its result is dropped.
void TCvnMainForm::CancelRendering()
{
    if (!m_bRendering)
        return;
    m_bDiscardResult = true;
    m_bAbort = true;
    if (m_Worker.joinable())
        m_Worker.join(); // the worker stops within one pass
}

bool TCvnMainForm::ReadStepCount(int& steps)
{
    const QString text = LoopsEdit->text();
    bool bOk = false;
    steps = text.toInt(&bOk);
    if (!bOk)
    {
        ShowMessage(this, QMessageBox::Critical, "Error",
                    QString("'%1' is not a valid integer value").arg(text), QMessageBox::Ok);
        return false;
    }
    if (steps < 0)
    {
        ShowMessage(this, QMessageBox::Critical, "Error",
                    QString("'%1' is not a valid step count: it must be 0 or more").arg(text),
                    QMessageBox::Ok);
        return false;
    }
    return true;
}

void TCvnMainForm::EnsureRendering()
{
    if (m_pRendering || m_bRendering)
        return;
    m_Project.SyncCurrentFrame();

    int steps = 0;
    if (!ReadStepCount(steps))
        return;

    std::unique_ptr<SynthesisEngine> engine =
        EngineFactory ? EngineFactory(m_Project) : MakeDefaultEngine(m_Project);
    std::string refusal;
    if (!engine->CheckRenderable(steps, refusal))
    {
        ShowMessage(this, QMessageBox::Critical, "Error", QString::fromStdString(refusal),
                    QMessageBox::Ok);
        return;
    }

    SetMessageLine(QString());
    ProgressBar1->setRange(0, 5 * steps + 1);
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    ProgressBar1->raise(); // over the position bar of a loop that plays

    // From here until the worker has ended, no input reaches the program, and
    // a stroke in progress is ended so that no move draws afterwards.
    EndStrokes();
    m_bAbort = false;
    m_bDiscardResult = false;
    m_bWorkerFinished = false;
    m_Result = RenderResult();
    m_bRendering = true;
    qApp->installEventFilter(m_pInputFilter);

    engine->AbortRequested = [this] { return m_bAbort.load(); };
    engine->StepDone = [this] {
        QMetaObject::invokeMethod(this, &TCvnMainForm::RenderStepDone, Qt::QueuedConnection);
    };
    auto render = [this, steps, pEngine = engine.release()]
    {
        std::unique_ptr<SynthesisEngine> owned(pEngine);
        RenderResult result;
        result.total = owned->TotalLength64(steps);
        try
        {
            // Kept as it was rendered, a stopped rendering too: its 16-bit
            // samples are made piece by piece as they are played or saved.
            Block block = owned->Render(steps); // before its peak and sounding length are asked
            result.sound = std::make_unique<RenderedSound>(std::move(block), static_cast<int>(SampleRate),
                                                           owned->RenderedPeak(), owned->SoundingLength());
        }
        catch (const std::bad_alloc&) // the memory went to others after the check
        {
            result.sound.reset();
            result.refusal = owned->NoMemoryMessage(steps);
        }
        catch (const std::exception& e)
        {
            result.sound.reset();
            result.error = e.what();
        }
        owned.reset();
        m_Result = std::move(result);
        QMetaObject::invokeMethod(this, &TCvnMainForm::RenderFinished, Qt::QueuedConnection);
    };
    try
    {
        m_Worker = std::thread(render);
    }
    catch (const std::system_error&) // no thread can be started: rendered here, the window waits
    {
        render();
    }

    QEventLoop loop;
    m_pRenderLoop = &loop;
    if (!m_bWorkerFinished)
        loop.exec();
    m_pRenderLoop = nullptr;
    if (m_Worker.joinable())
        m_Worker.join();

    qApp->removeEventFilter(m_pInputFilter);
    m_bRendering = false;
    ProgressBar1->hide();

    RenderResult result = std::move(m_Result);
    m_Result = RenderResult();
    if (!result.refusal.empty())
    {
        ShowMessage(this, QMessageBox::Critical, "Error", QString::fromStdString(result.refusal),
                    QMessageBox::Ok);
        return;
    }
    if (!result.error.empty())
        ShowMessage(this, QMessageBox::Critical, "Error",
                    QString::fromStdString("The sound could not be rendered: " + result.error),
                    QMessageBox::Ok);
    else if (!m_bDiscardResult)
    {
        m_pRendering = std::move(result.sound);
        // A stop keeps the steps made before it and the last frame: say how
        // much of the sound that is.
        if (m_pRendering->Count() < result.total)
        {
            SetMessageLine(QString("Stopped: %1 of %2 kept")
                               .arg(SecondsText(m_pRendering->Count()), SecondsText(result.total)));
        }
    }
    // Asked once the caller has returned to the event loop, with nothing held.
    if (std::exchange(m_bCloseRequested, false))
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TCvnMainForm::RenderStepDone()
{
    if (m_bRendering)
        ProgressBar1->setValue(std::min(ProgressBar1->maximum(), ProgressBar1->value() + 1));
}

void TCvnMainForm::RenderFinished()
{
    m_bWorkerFinished = true;
    if (m_pRenderLoop)
        m_pRenderLoop->quit();
}

// --- Rendering again while a loop plays ---------------------------------------------------

LiveRenderer::LiveRenderer(EngineMaker makeEngine, Finished finished)
    : m_MakeEngine(std::move(makeEngine)), m_Finished(std::move(finished)), m_Thread([this] { Run(); })
{
}

LiveRenderer::~LiveRenderer()
{
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_bQuit = true;
        m_Waiting.reset();
        ++m_iNewest; // stops the rendering that runs
    }
    m_Wake.notify_one();
    m_Thread.join();
}

std::uint64_t LiveRenderer::Request(SoundProject project, int steps)
{
    project.SyncCurrentFrame();
    std::uint64_t request = 0;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        request = ++m_iNewest;
        m_Waiting = std::move(project);
        m_iWaitingSteps = steps;
        m_iWaitingRequest = request;
    }
    m_Wake.notify_one();
    return request;
}

void LiveRenderer::Cancel()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Waiting.reset();
    ++m_iNewest;
}

void LiveRenderer::Run()
{
    for (;;)
    {
        std::optional<SoundProject> project;
        int steps = 0;
        std::uint64_t request = 0;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Wake.wait(lock, [this] { return m_bQuit || m_Waiting.has_value(); });
            if (m_bQuit)
                return;
            project.swap(m_Waiting);
            steps = m_iWaitingSteps;
            request = m_iWaitingRequest;
        }
        std::unique_ptr<SynthesisEngine> engine =
            m_MakeEngine ? m_MakeEngine(*project) : MakeDefaultEngine(*project);
        std::string refusal;
        if (!engine->CheckRenderable(steps, refusal))
            continue; // the loop goes on with what it plays
        engine->AbortRequested = [this, request] { return m_iNewest.load() != request; };
        try
        {
            Block block = engine->Render(steps);
            if (m_iNewest.load() != request)
                continue; // superseded: abandoned, not finished
            m_Finished(std::make_shared<RenderedSound>(std::move(block), static_cast<int>(SampleRate),
                                                       engine->RenderedPeak(),
                                                       engine->SoundingLength()),
                       SoundLayout(*project, steps), request);
        }
        catch (const std::exception&) // no memory for it now: the loop goes on with what it plays
        {
        }
    }
}

bool TCvnMainForm::RenderForLoop()
{
    if (!m_Loop.IsPlaying())
        return false;
    // The loop holds what it plays; the cached rendering is stale.
    m_pRendering.reset();
    // Rendered once the handler that made the change has returned (the
    // duration bar changes the project after discarding), and once for
    // the changes of one event together.
    if (!std::exchange(m_bLiveRenderDue, true))
        QMetaObject::invokeMethod(this, &TCvnMainForm::RenderLive, Qt::QueuedConnection);
    return true;
}

void TCvnMainForm::RenderLive()
{
    m_bLiveRenderDue = false;
    if (!m_Loop.IsPlaying())
        return;
    bool bOk = false;
    const int steps = LoopsEdit->text().toInt(&bOk);
    if (!bOk || steps < 0)
        return; // a step count being typed: the loop plays on
    if (!m_pLiveRenderer)
        m_pLiveRenderer = std::make_unique<LiveRenderer>(
            [](const SoundProject& project) {
                return EngineFactory ? EngineFactory(project) : MakeDefaultEngine(project);
            },
            [this](std::shared_ptr<RenderedSound> sound, SoundLayout layout, std::uint64_t iRequest) {
                QMetaObject::invokeMethod(
                    this,
                    [this, sound, layout = std::move(layout), iRequest] {
                        LiveSoundReady(sound, layout, iRequest);
                    },
                    Qt::QueuedConnection);
            });
    m_iLiveRequest = m_pLiveRenderer->Request(m_Project, steps);
}

void TCvnMainForm::LiveSoundReady(std::shared_ptr<RenderedSound> sound, const SoundLayout& layout,
                                  std::uint64_t iRequest)
{
    if (iRequest != m_iLiveRequest || !m_Loop.IsPlaying())
        return; // superseded, or the loop has stopped
    if (!m_bLiveRenderDue)
        m_pRendering = sound; // the project's sound as it stands: Save and Play use it
    m_Loop.Take(std::move(sound));
    SetHeardLayout(layout);
}
