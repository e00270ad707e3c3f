// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the preview window with the Pre&view button on a frame with a rising
// and falling pitch and growing distortion, and saves a grab of the preview
// window to the file named on the command line.
//
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/preview/preview_screenshot docs/preview.png

#include "TCvnMainForm.h"
#include "TPreviewForm.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: preview_screenshot OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");

    TCvnMainForm form;
    TPreviewForm preview(&form);
    form.SetPreviewForm(&preview);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;

    // The working curves, point by point: a quick attack and a slow decay,
    // a pitch from 320 Hz up to 1.6 kHz and down to 200 Hz, and distortion
    // growing from 0.1 to 0.9.
    SoundProject& project = form.Project();
    for (int k = 0; k < PointsPerCurve; ++k)
    {
        const double x = static_cast<double>(k) / PointsPerCurve;
        project.CurrentAmplitude.m_pData[k] = x < 0.05 ? 3.5 * x / 0.05 : 3.5 - 1.2 * (x - 0.05);
        project.CurrentFrequency.m_pData[k] =
            2.5 + 0.7 * std::sin(3.14159265358979 * std::pow(x, 0.8)) - 0.2 * x;
        project.CurrentDistortion.m_pData[k] = 0.1 + 0.8 * x;
    }

    bool bSaved = false;
    QTimer::singleShot(0, &preview,
                       [&]
                       {
                           QTest::qWait(
                               200); // the frame is rendered and analysed once the window shows
                           bSaved = preview.grab().save(QString::fromLocal8Bit(argv[1]));
                           preview.close();
                       });
    QTest::mouseClick(form.PreviewButton, Qt::LeftButton);
    if (!bSaved)
    {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
