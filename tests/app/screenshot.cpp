// Shows the main window with a fixed set of random curves, draws a curve on
// the distortion and the modulation graphs with the mouse, and saves a grab
// of the window to the file named on the command line.
//
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/app/app_screenshot docs/screenshot.png

#include "RandomCurves.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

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

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: app_screenshot OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");

    TCvnMainForm form;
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
    return 0;
}
