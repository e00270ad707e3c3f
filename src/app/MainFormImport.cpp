// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's Import: a recording chosen in a file dialog is read
// (any format Recording reads, the channel of a file of two or more asked
// through the channel dialog), traced into curves (Trace.h) and taken by
// the selected frame's working copy as one undoable step; the message line
// says what was found.

#include "EditCommands.h"
#include "Recording.h"
#include "TCvnMainForm.h"
#include "TFileDialog.h"
#include "Trace.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QStringList>

#include <cmath>

std::function<QString(QFileDialog& dialog)> TCvnMainForm::OpenDialogHook;

void TCvnMainForm::CreateImportComponents()
{
    OpenDialog1 = new TFileDialog(this);
    OpenDialog1->setWindowTitle("Import a recording");
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    QStringList all, filters;
    for (const SoundFileKind& kind : SoundFileKinds())
    {
        all << kind.patterns;
        filters << QString("%1 files (%2)").arg(kind.name, kind.patterns);
    }
    filters.prepend(QString("All sound files (%1)").arg(all.join(' ')));
    filters << "All files (*)";
    OpenDialog1->setNameFilters(filters);
}

void TCvnMainForm::LoadButtonClick()
{
    CancelRendering();
    const QString fileName = ChooseFile(*OpenDialog1, OpenDialogHook);
    if (fileName.isEmpty())
        return;

    Recording recording;
    TraceResult trace;
    std::string error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool traced = ReadRecording(fileName.toStdString(), TraceMaxSeconds, recording, error) &&
                        TraceSamples(recording.samples.data(), static_cast<std::int64_t>(recording.samples.size()),
                                     trace, error);
    QApplication::restoreOverrideCursor();
    if (!traced)
    {
        // Nothing changes: the reader's or the analysis's message.
        ShowMessage(this, QMessageBox::Critical, "Error", QString::fromStdString(error), QMessageBox::Ok);
        return;
    }

    // The selected frame's working copy takes the trace: one step.
    m_History.EndGesture();
    const ProjectBefore before = m_History.Before(WorkingCurves);
    m_Project.CurrentAmplitude = trace.Amplitude;
    m_Project.CurrentFrequency = trace.Frequency;
    m_Project.CurrentDistortion = trace.Distortion;
    m_Project.CurrentDuration = QuantizeDuration(trace.Duration);
    m_Project.CurrentBass = trace.Bass;
    m_History.Record<ImportCommand>(before);
    DiscardRendering();
    ShowSelectedFrame();
    RepaintGraph(-1);

    QString text = trace.Voiced ? QString("%1: %2 to %3 Hz, %4% voiced")
                                      .arg(QFileInfo(fileName).fileName())
                                      .arg(trace.LowestHz, 0, 'f', 0)
                                      .arg(trace.HighestHz, 0, 'f', 0)
                                      .arg(std::lround(100 * trace.VoicedShare))
                                : QString("%1: no pitch found").arg(QFileInfo(fileName).fileName());
    if (trace.ClampedShare > 0)
        text += QString("; %1% held in range").arg(std::lround(100 * trace.ClampedShare));
    if (recording.truncated || trace.Truncated)
        text += QString("; first %1 s only").arg(TraceMaxSeconds, 0, 'f', 0);
    SetMessageLine(text);
}
