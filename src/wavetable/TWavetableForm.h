// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TWavetableForm: the dialog in which the user chooses how the morph is
// exported as a wavetable (a layout preset or free frame count and size,
// the sample format, loudness and the files' extras) while a picture shows
// the frames that will be written. It does not write: on Export the caller
// asks for the file name and writes Table() with FileOptions(). It lives
// from start-up to exit and keeps its choices between showings.

#include "SoundProject.h"
#include "Wavetable.h"
#include "WavetableFile.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The picture of a table: a choice of its frames stacked from the bottom
// (frame 1) to the top (the last frame), each one cycle across the width.
class TWavetablePicture : public QWidget
{
public:
    explicit TWavetablePicture(QWidget* pParent = nullptr);
    void SetTable(const std::vector<double>* pTable, int frameSize);

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    const std::vector<double>* m_pTable = nullptr;
    int m_iFrameSize = 0;
};

class TWavetableForm : public QDialog
{
    Q_OBJECT
public:
    explicit TWavetableForm(QWidget* pParent = nullptr);

    // Shows the dialog for the project (its frames synchronised) rendered
    // with this many steps per transition; true when the user chose Export
    // and the table has samples. run, when given, is called instead of the
    // modal dialog (for tests) and answers whether Export was chosen.
    bool Execute(const SoundProject& project, int steps,
                 const std::function<bool(TWavetableForm&)>& run = {});

    WavetableOptions Options() const;
    WavetableFileOptions FileOptions() const;
    // The table the picture shows, made from the current choices.
    const std::vector<double>& Table() const { return m_Table; }

    // --- Components ----------------------------------------------------------------
    QComboBox* LayoutBox;     // the presets, then "Custom"
    QSpinBox* FramesEdit;     // N
    QComboBox* FrameSizeBox;  // S, the powers of two
    QComboBox* FormatBox;     // 16-bit or 32-bit float
    QCheckBox* KeepLoudnessCheck;
    QCheckBox* SamplerLoopCheck;
    QCheckBox* FilePerFrameCheck;
    TWavetablePicture* PicturePaintBox;
    QLabel* SizeLabel;        // what will be written
    QPushButton* OkButton;    // "&Export..."
    QPushButton* CancelButton;

private:
    // --- Handlers -------------------------------------------------------------------
    void LayoutBoxChange();
    void SizeChange(); // the frame count, size or loudness changed

    void CreateComponents();
    void ConnectHandlers();
    void Rebuild();

    const SoundProject* m_pProject = nullptr; // during Execute
    int m_iSteps = 0;
    bool m_bGuard = false; // set while the layout box and the fields follow each other
    std::vector<double> m_Table;
};
