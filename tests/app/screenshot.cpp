// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the main window with a fixed set of random curves, draws a curve on
// the distortion and the modulation graphs with the mouse, and saves a grab
// of the window to the file named on the command line. With a second file
// name it then opens Add Ripple on the frequency graph, moves the Process
// dialog's track bars and saves the window with the dialog over it.
//
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/app/app_screenshot
//       docs/screenshot.png docs/process-dialog.png

#include "RandomCurves.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TProcessForm.h"

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace
{

// A stroke with the left button along y = f(x) across the whole box.
template <class F> void DrawAcross(QWidget* pBox, F f)
{
    const int w = pBox->width();
    QTest::mousePress(pBox, Qt::LeftButton, {}, QPoint(0, f(0)));
    for (int x = 4; x < w; x += 4)
        QTest::mouseMove(pBox, QPoint(x, f(x)));
    QTest::mouseRelease(pBox, Qt::LeftButton, {}, QPoint(w - 1, f(w - 1)));
}

// The main window's grab with the dialog's drawn over it where it stands.
bool SaveWithDialog(QWidget& form, QWidget& dialog, const QString& fileName)
{
    const QRect area = form.frameGeometry().united(dialog.geometry());
    const qreal ratio = form.devicePixelRatio(); // the grabs' device pixels
    QPixmap picture(area.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.drawPixmap(form.geometry().topLeft() - area.topLeft(), form.grab());
    painter.drawPixmap(dialog.geometry().topLeft() - area.topLeft(), dialog.grab());
    painter.end();
    return picture.save(fileName);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: app_screenshot OUT.png [DIALOG.png]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");

    TCvnMainForm form;
    TProcessForm processForm(&form);
    form.SetProcessForm(&processForm);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;

    SeedRandom(20240611u);
    QTest::mouseClick(form.findChild<QPushButton*>("RandomButton"), Qt::LeftButton);

    QWidget* pDist = form.findChild<TPaintBox*>("DistPaintBox");
    const int dh = pDist->height();
    DrawAcross(pDist, [dh](int x) {
        return static_cast<int>(dh * (0.55 + 0.3 * std::sin(x / 37.0)));
    });
    QWidget* pModl = form.findChild<TPaintBox*>("ModlPaintBox");
    const int mh = pModl->height();
    DrawAcross(pModl, [mh](int x) {
        return static_cast<int>(mh * (0.5 - 0.35 * std::cos(x / 18.0) * std::exp(-x / 300.0)));
    });
    QTest::qWait(50);

    if (!form.grab().save(QString::fromLocal8Bit(argv[1])))
    {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 2)
        return 0;

    bool bSaved = false;
    QTimer::singleShot(0, [&] {
        processForm.TrackBar1->setValue(1);
        processForm.TrackBar2->setValue(6);
        QTest::qWait(50);
        bSaved = SaveWithDialog(form, processForm, QString::fromLocal8Bit(argv[2]));
        processForm.done(TProcessForm::CancelResult);
    });
    form.findChild<QAction*>("AddRipple1")->trigger();
    if (!bSaved)
    {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
