// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's live audition: the L&oop box, looped playback from the
// Play button, and where the sound being heard is (the position bar in the
// progress bar's place, the graphs' playhead, the frame list's mark), shown
// from the position the loop reports as heard.

#include "LivePosition.h"
#include "PlayButton.h"
#include "TCvnMainForm.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace
{

constexpr int HeardMilliseconds = 15; // the displays follow the sound some 60 times a second

} // namespace

void TCvnMainForm::LoopCheckBoxClick()
{
    // Unticked while looping: the loop ends as Stop ends it.
    if (!LoopCheckBox->isChecked() && m_Loop.IsPlaying()) LoopPlayButtonClick(PlayButton);
}

bool TCvnMainForm::LoopPlayButtonClick(QObject* pSender)
{
    if (m_Loop.IsPlaying())
    {
        // Stop, or the done event of a loop the device could not go on with.
        const bool bLost = pSender == nullptr && m_Loop.PlaybackFailed();
        m_Loop.Stop();
        if (m_pLiveRenderer) m_pLiveRenderer->Cancel();
        m_iLiveRequest = 0;
        EndHeardPosition();
        PlayButton->setText(PlayCaption);
        PlayButton->setProperty("hint", "Play the sound created");
        if (bLost)
            ShowMessage(this, QMessageBox::Warning, "Error", PlaybackLostMessage, QMessageBox::Ok);
        return true;
    }
    // Without Loop, at the end of playback and for the Stop of a sound
    // played once, the button does what it always did.
    if (pSender == nullptr || !LoopCheckBox->isChecked() || PlayButton->text() == StopCaption)
        return false;
    EnsureRendering();
    const bool bPlaying = m_pRendering && m_Loop.Play(m_pRendering, this);
    PlayButton->setText(bPlaying ? StopCaption : PlayCaption);
    PlayButton->setProperty("hint", bPlaying ? "Stop playback" : "Play the sound created");
    if (bPlaying)
    {
        // The frames are as EnsureRendering rendered them.
        m_HeardLayouts.clear();
        SetHeardLayout(SoundLayout(m_Project, LoopsEdit->text().toInt()));
        if (!m_pHeardTimer)
        {
            m_pHeardTimer = new QTimer(this);
            m_pHeardTimer->setInterval(HeardMilliseconds);
            connect(m_pHeardTimer, &QTimer::timeout, this, &TCvnMainForm::ShowHeardPosition);
        }
        m_pHeardTimer->start();
        PositionBar->show();
        LayoutPanels(); // the message line goes above it
    }
    return true;
}

void TCvnMainForm::SetHeardLayout(const SoundLayout& layout)
{
    // Kept: the layout of the sound heard, and of the one taken last.
    const std::uint64_t heard = m_Loop.Heard().iSerial;
    std::erase_if(m_HeardLayouts, [&](const HeardLayout& kept)
                  { return kept.iSerial != heard || kept.iSerial == 0; });
    m_HeardLayouts.push_back({m_Loop.LastSerial(), layout});
    if (m_HeardLayouts.size() == 1) PositionBar->SetLayout(layout);
}

void TCvnMainForm::ShowHeardPosition()
{
    const LoopOutput::Position heard = m_Loop.Heard();
    auto it = std::find_if(m_HeardLayouts.begin(), m_HeardLayouts.end(),
                           [&](const HeardLayout& kept) { return kept.iSerial == heard.iSerial; });
    if (it == m_HeardLayouts.end() || it->layout.Length() != heard.iLength)
        return; // nothing heard yet
    if (it != m_HeardLayouts.begin())
    {
        // The sound taken last is heard now: the one before goes.
        m_HeardLayouts.erase(m_HeardLayouts.begin(), it);
        PositionBar->SetLayout(m_HeardLayouts.front().layout);
    }
    const SoundLayout& layout = m_HeardLayouts.front().layout;
    const SoundSegment* pSegment = layout.At(heard.iIndex);
    if (!pSegment) return;
    PositionBar->SetPosition(heard.iIndex);
    MarkHeardFrame(pSegment->iFrom);

    // The point of the curves heard, where the graphs' stretch shows it.
    int x = -1;
    if (SoundLayout::Shows(*pSegment, m_Project.CurrentIndex))
    {
        const auto point = static_cast<std::int64_t>(
            SoundLayout::Fraction(*pSegment, heard.iIndex) * m_Zoom.Points());
        if (point >= m_Zoom.First() && point <= m_Zoom.Last())
            x = static_cast<int>(m_Zoom.XOf(point, m_Graphs[0].GetPaintBox()->width()));
    }
    if (x == m_iPlayheadX) return;
    // Only the strips of the line before and after are painted again.
    for (const int strip : {m_iPlayheadX, x})
        if (strip >= 0)
            for (const GraphView& view : m_Graphs)
            {
                const QRect box = view.GetPaintBox()->geometry();
                PaintPanel->update(box.x() + strip - 1, box.y(), 3, box.height());
            }
    m_iPlayheadX = x;
}

void TCvnMainForm::EndHeardPosition()
{
    if (m_pHeardTimer) m_pHeardTimer->stop();
    PositionBar->hide();
    LayoutPanels();
    PositionBar->SetPosition(-1);
    m_HeardLayouts.clear();
    MarkHeardFrame(-1);
    if (m_iPlayheadX >= 0) RepaintGraph(-1);
    m_iPlayheadX = -1;
}

void TCvnMainForm::PaintPlayhead(int iGraph, QPainter& canvas)
{
    if (m_iPlayheadX < 0) return;
    const QWidget& box = *m_Graphs[iGraph].GetPaintBox();
    const int th = LabelBandHeight(box);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setPen(box.palette().color(QPalette::Highlight));
    canvas.drawLine(m_iPlayheadX, th, m_iPlayheadX, box.height() - 1 - th);
}

void TCvnMainForm::MarkHeardFrame(int iFrame)
{
    if (iFrame == m_iHeardFrame) return;
    // The frame heard is shown in bold.
    for (const int row : {m_iHeardFrame, iFrame})
        if (QListWidgetItem* pItem = row >= 0 ? ListBox1->item(row) : nullptr)
        {
            QFont font = ListBox1->font();
            font.setBold(row == iFrame);
            pItem->setFont(font);
        }
    m_iHeardFrame = iFrame;
}
