// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's wavetable export: the "=" menu's "Export Wavetable..."
// shows the wavetable dialog for the sound as it is now (the frames
// synchronised, the step count of the Steps field), then asks for the file
// and writes it.

#include "SynthesisEngine.h"
#include "TCvnMainForm.h"
#include "TSaveDialog.h"
#include "TWavetableForm.h"

std::function<bool(TWavetableForm& form)> TCvnMainForm::WavetableFormHook;

void TCvnMainForm::CreateWavetableComponents()
{
    WavetableForm1 = new TWavetableForm(this);
    WavetableSaveDialog = new TSaveDialog(this); // accepts only names in existing folders
    WavetableSaveDialog->setObjectName("WavetableSaveDialog");
    WavetableSaveDialog->setWindowTitle("Export Wavetable");
    WavetableSaveDialog->setNameFilters({WavFilter});
    WavetableSaveDialog->setDefaultSuffix("wav");
    WavetableSaveDialog->setOption(QFileDialog::DontConfirmOverwrite, false);
}

void TCvnMainForm::WavetableItemClick()
{
    CancelRendering();
    m_Project.SyncCurrentFrame();
    int steps = 0;
    if (!ReadStepCount(steps))
        return;
    // A table holds the weights and amplitudes of every frame: refused as
    // a rendering is when they are not finite numbers.
    const SynthesisEngine engine(m_Project);
    for (int i = 0; i < FrameCount; ++i)
    {
        std::string refusal;
        if (!engine.CheckFrameRenderable(i, refusal))
        {
            ShowMessage(this, QMessageBox::Critical, "Error", QString::fromStdString(refusal),
                        QMessageBox::Ok);
            return;
        }
    }
    if (!WavetableForm1->Execute(m_Project, steps, WavetableFormHook))
        return;
    const QString fileName = ChooseFile(*WavetableSaveDialog, SaveDialogHook);
    if (fileName.isEmpty())
        return;
    std::string error;
    if (!WriteWavetable(fileName.toStdString(), WavetableForm1->Table(), WavetableForm1->Options().frameSize,
                        WavetableForm1->FileOptions(), error))
        ShowMessage(this, QMessageBox::Critical, "Error", QString::fromStdString(error), QMessageBox::Ok);
}
