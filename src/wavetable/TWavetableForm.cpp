// SPDX-License-Identifier: GPL-3.0-or-later
#include "TWavetableForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{

// Lets the user see the wavetable that the current choices give, and keeps the layout preset and
// the two size fields in agreement. A change that affects the table or its size text runs a
// handler that ends in Rebuild, which makes the table again, hands it to the picture and sets the
// text and the Export button. The project is known only while Execute runs; outside it a rebuild
// gives an empty table. The picture points at the form's own table instead of copying it, so
// SetTable follows each change of that table. After an accepted showing the table stays for the
// caller.
constexpr int PictureFrames = 24; // frames drawn at most, evenly chosen

QString LayoutText(const WavetableLayout& layout)
{
    return QString("%1 x %2").arg(layout.frames).arg(layout.frameSize);
}

} // namespace

TWavetablePicture::TWavetablePicture(QWidget* pParent) : QWidget(pParent)
{
    setMinimumSize(360, 200);
    // Qt does not clear the background of an opaque widget before painting, so paintEvent has to
    // fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Keeps only the pointer, so the vector must outlive its use here. update() queues the repaint,
// and the values are read when that runs.
void TWavetablePicture::SetTable(const std::vector<double>* pTable, int frameSize)
{
    m_pTable = pTable;
    m_iFrameSize = frameSize;
    update();
}

void TWavetablePicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect(), Qt::black);
    if (!m_pTable || m_iFrameSize <= 0 || m_pTable->empty())
    {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, "Empty data!");
        return;
    }
    const int frames = static_cast<int>(m_pTable->size() / m_iFrameSize);
    const int shown = std::min(frames, PictureFrames);
    const int w = width();
    const int h = height();
    // Each frame's cycle in a band of a third of the height, the bands
    // rising from the bottom to the top and leaning to the right.
    const int margin = 4;
    // With h = 200 and 24 frames shown, band is 64 and rise about 5.57: the bottom band is centred
    // at y = 164 and the top one at y = 36, so the bands overlap but stay inside the margins.
    const double band = (h - 2 * margin) / 3.0;
    const double rise = shown > 1 ? (h - 2 * margin - band) / (shown - 1) : 0.0;
    const int lean = w / 6;
    const int plotWidth = w - lean;
    for (int i = 0; i < shown; ++i)
    {
        // Spreads the choice so that the first and last frames are in it: of 256 frames, i = 0, 1
        // and 23 take frames 0, 11 and 255. A single shown frame is handled apart, as shown - 1
        // would divide by zero.
        const int k = shown > 1 ? static_cast<int>(static_cast<long long>(i) * (frames - 1) / (shown - 1)) : 0;
        const double* frame = m_pTable->data() + static_cast<std::size_t>(k) * m_iFrameSize;
        const double mid = h - margin - band / 2 - i * rise;
        const int x0 = shown > 1 ? lean * i / (shown - 1) : 0;
        const int shade = 90 + 165 * (i + 1) / shown;
        painter.setPen(QColor(shade, shade, 0));
        QPoint last;
        for (int x = 0; x < plotWidth; ++x)
        {
            // One sample per pixel column, with no averaging. As x stays below plotWidth, j stays
            // inside the frame: 2048 samples over 300 columns end at j = 2041.
            const int j = static_cast<int>(static_cast<long long>(x) * m_iFrameSize / plotWidth);
            const QPoint p(x0 + x, static_cast<int>(std::lround(mid - frame[j] * band / 2)));
            if (x > 0)
                painter.drawLine(last, p);
            last = p;
        }
    }
}

TWavetableForm::TWavetableForm(QWidget* pParent) : QDialog(pParent)
{
    setObjectName("WavetableForm");
    setWindowTitle("Export Wavetable");
    // The components come first: the handlers read them, and the values set while they are made
    // then start no handler.
    CreateComponents();
    ConnectHandlers();
}

void TWavetableForm::CreateComponents()
{
    LayoutBox = new QComboBox(this);
    LayoutBox->setObjectName("LayoutBox");
    for (const WavetableLayout& layout : WavetableLayouts())
        LayoutBox->addItem(LayoutText(layout));
    // "Custom" directly follows the presets, so its index equals their number; both handlers count
    // on that.
    LayoutBox->addItem("Custom");

    FramesEdit = new QSpinBox(this);
    FramesEdit->setObjectName("FramesEdit");
    FramesEdit->setRange(WavetableMinFrames, WavetableMaxFrames);

    FrameSizeBox = new QComboBox(this);
    FrameSizeBox->setObjectName("FrameSizeBox");
    // The size is also stored as item data, which Options reads and findData searches.
    for (int s = WavetableMinFrameSize; s <= WavetableMaxFrameSize; s *= 2)
        FrameSizeBox->addItem(QString::number(s), s);

    FormatBox = new QComboBox(this);
    FormatBox->setObjectName("FormatBox");
    FormatBox->addItem("16-bit");
    FormatBox->addItem("32-bit float");

    KeepLoudnessCheck = new QCheckBox("&Keep loudness", this);
    KeepLoudnessCheck->setObjectName("KeepLoudnessCheck");
    KeepLoudnessCheck->setToolTip("Scale each frame by the amplitude curve there; "
                                  "otherwise every frame has the same peak");
    SamplerLoopCheck = new QCheckBox("Sa&mpler loop", this);
    SamplerLoopCheck->setObjectName("SamplerLoopCheck");
    SamplerLoopCheck->setToolTip("Add a loop over the whole file for samplers (a smpl chunk)");
    FilePerFrameCheck = new QCheckBox("One file &per frame", this);
    FilePerFrameCheck->setObjectName("FilePerFrameCheck");
    FilePerFrameCheck->setToolTip("Write NAME_001.wav, NAME_002.wav, ... instead of one file");

    PicturePaintBox = new TWavetablePicture(this);
    PicturePaintBox->setObjectName("PicturePaintBox");
    SizeLabel = new QLabel(this);
    SizeLabel->setObjectName("SizeLabel");

    OkButton = new QPushButton("&Export...", this);
    OkButton->setObjectName("OkButton");
    OkButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");

    auto* fields = new QGridLayout;
    const auto addRow = [&](int row, const QString& caption, QWidget* field)
    {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        fields->addWidget(label, row, 0);
        fields->addWidget(field, row, 1);
    };
    addRow(0, "&Layout", LayoutBox);
    addRow(1, "&Frames", FramesEdit);
    addRow(2, "Frame &size", FrameSizeBox);
    addRow(3, "F&ormat", FormatBox);
    fields->addWidget(KeepLoudnessCheck, 4, 0, 1, 2);
    fields->addWidget(SamplerLoopCheck, 5, 0, 1, 2);
    fields->addWidget(FilePerFrameCheck, 6, 0, 1, 2);
    fields->setRowStretch(7, 1);

    auto* top = new QHBoxLayout;
    top->addLayout(fields);
    top->addWidget(PicturePaintBox, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SizeLabel, 1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addLayout(buttons);

    // The layout box already stands at its first entry, so the fields are set to that preset by
    // hand; no handler is connected yet.
    const WavetableLayout first = WavetableLayouts().front();
    FramesEdit->setValue(first.frames);
    FrameSizeBox->setCurrentIndex(FrameSizeBox->findData(first.frameSize));
}

// SamplerLoopCheck needs no handler: it changes neither the table nor the size text, and
// FileOptions reads it when asked.
void TWavetableForm::ConnectHandlers()
{
    connect(LayoutBox, &QComboBox::currentIndexChanged, this, &TWavetableForm::LayoutBoxChange);
    connect(FramesEdit, &QSpinBox::valueChanged, this, &TWavetableForm::SizeChange);
    connect(FrameSizeBox, &QComboBox::currentIndexChanged, this, &TWavetableForm::SizeChange);
    connect(KeepLoudnessCheck, &QCheckBox::toggled, this, &TWavetableForm::SizeChange);
    connect(FormatBox, &QComboBox::currentIndexChanged, this, &TWavetableForm::SizeChange);
    connect(FilePerFrameCheck, &QCheckBox::toggled, this, &TWavetableForm::SizeChange);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Rebuilds before showing, since the choices persist but the project may have changed. The table
// is checked again at the end because run can accept even when the Export button is disabled.
bool TWavetableForm::Execute(const SoundProject& project, int steps,
                             const std::function<bool(TWavetableForm&)>& run)
{
    m_pProject = &project;
    m_iSteps = steps;
    Rebuild();
    OkButton->setFocus();
    const bool accepted = run ? run(*this) : exec() == QDialog::Accepted;
    m_pProject = nullptr;
    if (!accepted)
    {
        m_Table.clear(); // nothing of it is kept for the next showing
        PicturePaintBox->SetTable(nullptr, 0);
    }
    return accepted && !m_Table.empty();
}

// The ranges of the two fields keep the result within the limits that CheckWavetableOptions tests.
WavetableOptions TWavetableForm::Options() const
{
    WavetableOptions options;
    options.frames = FramesEdit->value();
    options.frameSize = FrameSizeBox->currentData().toInt();
    options.keepLoudness = KeepLoudnessCheck->isChecked();
    return options;
}

WavetableFileOptions TWavetableForm::FileOptions() const
{
    WavetableFileOptions options;
    options.format = FormatBox->currentIndex() == 1 ? WavSampleFormat::F32 : WavSampleFormat::S16;
    options.samplerLoop = SamplerLoopCheck->isChecked();
    options.filePerFrame = FilePerFrameCheck->isChecked();
    return options;
}

void TWavetableForm::LayoutBoxChange()
{
    const int i = LayoutBox->currentIndex();
    const auto& layouts = WavetableLayouts();
    if (m_bGuard || i < 0 || i >= static_cast<int>(layouts.size()))
        return; // "Custom" keeps the fields as they are
    // Without the guard the first field set would call SizeChange with a half-changed pair: going
    // from 64 x 256 to 16 x 1024 passes through 16 x 256, which is no preset, and would flip the
    // box to "Custom". The table is built once, after both are set.
    m_bGuard = true;
    FramesEdit->setValue(layouts[i].frames);
    FrameSizeBox->setCurrentIndex(FrameSizeBox->findData(layouts[i].frameSize));
    m_bGuard = false;
    Rebuild();
}

void TWavetableForm::SizeChange()
{
    if (m_bGuard)
        return;
    // The layout box names the preset the fields match, or "Custom".
    const WavetableOptions options = Options();
    const auto& layouts = WavetableLayouts();
    // Starts at the index of "Custom" and moves to a preset only when both numbers agree: 64 x 128
    // gives 2, 64 x 512 stays at 5.
    int match = static_cast<int>(layouts.size());
    for (int i = 0; i < static_cast<int>(layouts.size()); ++i)
        if (layouts[i].frames == options.frames && layouts[i].frameSize == options.frameSize)
            match = i;
    m_bGuard = true;
    LayoutBox->setCurrentIndex(match);
    m_bGuard = false;
    Rebuild();
}

// Runs at once in the handler and computes the whole table anew, even when only the text changes,
// as with one file per frame.
void TWavetableForm::Rebuild()
{
    const WavetableOptions options = Options();
    m_Table = m_pProject ? BuildWavetable(*m_pProject, m_iSteps, options) : std::vector<double>();
    PicturePaintBox->SetTable(&m_Table, options.frameSize);
    if (m_Table.empty())
        SizeLabel->setText("The sound has no samples: nothing to export");
    else
    {
        const WavetableFileOptions file = FileOptions();
        SizeLabel->setText(
            QString("%1 frames of %2 samples%3")
                .arg(options.frames)
                .arg(options.frameSize)
                .arg(file.filePerFrame ? QString(", %1 files").arg(options.frames) : QString()));
    }
    OkButton->setEnabled(!m_Table.empty());
}
