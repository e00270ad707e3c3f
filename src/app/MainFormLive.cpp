// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's live audition: the L&oop box, looped playback from the
// Play button, and where the sound being heard is.

#include "PlayButton.h"
#include "TCvnMainForm.h"

#include <QCheckBox>
#include <QPushButton>

void TCvnMainForm::LoopCheckBoxClick()
{
    // Unticked while looping: the loop ends as Stop ends it.
    if (!LoopCheckBox->isChecked() && m_Loop.IsPlaying())
        LoopPlayButtonClick(PlayButton);
}

bool TCvnMainForm::LoopPlayButtonClick(QObject* pSender)
{
    if (m_Loop.IsPlaying())
    {
        // Stop, or the done event of a loop the device could not go on with.
        const bool bLost = pSender == nullptr && m_Loop.PlaybackFailed();
        m_Loop.Stop();
        if (m_pLiveRenderer)
            m_pLiveRenderer->Cancel();
        m_iLiveRequest = 0;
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
    return true;
}
