// SPDX-License-Identifier: GPL-3.0-or-later
// Corvane: start-up. Answers --help and --version on the terminal, and says
// so when there is no display to open the window on, before any window
// system is touched. Otherwise sets the application title, routes the
// library's assertion reports into a message box, creates the main window
// and the dialogs it uses, shows the main window and runs the message loop.
// An exception that escapes an event handler or start-up is shown in a
// message box and ends the program.

#include "CvnAssert.h"
#include "ProjectSlots.h"
#include "Recovery.h"
#include "TChannelForm.h"
#include "TCvnMainForm.h"
#include "TPreviewForm.h"
#include "TProcessForm.h"
#include "TSaveLoadForm.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace
{

const char* const UsageText =
    "Usage: corvane [--help | --version]\n"
    "\n"
    "Opens Corvane's main window: draw the amplitude, frequency, distortion and\n"
    "modulation curves of six key frames and hear the sound they make. Projects\n"
    "are kept in ten slots of the data folder: ~/.local/share/Corvane/userdata\n"
    "for an installed program, \"userdata\" beside a program run from its build.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken as well.\n"
    "\n"
    "The window needs a display (an X11 or Wayland session); corvane-render\n"
    "renders saved projects into WAV files without one.\n";

// What the terminal gets before any window system is touched.
enum class StartUp
{
    Window,    // open the window
    Help,      // --help: the usage text, exit 0
    Version,   // --version, exit 0
    NoDisplay, // no display to open the window on, exit 1
};

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

StartUp ChooseStartUp(int argc, char* argv[])
{
    bool bPlatformGiven = IsSet("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return StartUp::Help;
        if (std::strcmp(argv[i], "--version") == 0) return StartUp::Version;
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            bPlatformGiven = true;
    }
    // Without a platform named, Qt would try the session's display and abort.
    if (!bPlatformGiven && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY"))
        return StartUp::NoDisplay;
    return StartUp::Window;
}

void ShowFatalMessage(const QString& text)
{
    TCvnMainForm::ShowMessage(nullptr, QMessageBox::Critical, QApplication::applicationName(),
                              text, QMessageBox::Ok);
}

void ReportAssertion(const char* message)
{
    ShowFatalMessage(QString::fromUtf8(message));
}

// Shows an exception that escapes an event handler and ends the message loop.
class CorvaneApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* pReceiver, QEvent* pEvent) override
    {
        try
        {
            return QApplication::notify(pReceiver, pEvent);
        }
        catch (const std::exception& e)
        {
            Fail(QString::fromUtf8(e.what()));
        }
        catch (...)
        {
            Fail("Unknown exception");
        }
        return false;
    }

private:
    void Fail(const QString& text)
    {
        if (m_bFailed)
            return;
        m_bFailed = true;
        ShowFatalMessage(text);
        exit(1);
    }

    bool m_bFailed = false;
};

// The program's icon from the icon theme, where an install puts it; when the
// install's prefix is not among the theme's folders, its file beside the
// program's bin folder. The default icon when neither is there (a build).
QIcon ProgramIcon()
{
    const QString beside = QCoreApplication::applicationDirPath() +
                           "/../share/icons/hicolor/256x256/apps/corvane.png";
    return QIcon::fromTheme("corvane", QFileInfo::exists(beside) ? QIcon(beside) : QIcon());
}

} // namespace

int main(int argc, char* argv[])
{
    switch (ChooseStartUp(argc, argv))
    {
    case StartUp::Help:
        return std::fputs(UsageText, stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    case StartUp::Version:
        return std::printf("corvane %s\n", CVN_VERSION) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    case StartUp::NoDisplay:
        std::fputs("corvane: no display to open the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set).\nStart it in a desktop session; corvane-render "
                   "renders saved projects without a display.\n",
                   stderr);
        return 1;
    case StartUp::Window:
        break;
    }
    try
    {
        CorvaneApplication app(argc, argv);
        QApplication::setApplicationName("Corvane");
        QGuiApplication::setDesktopFileName("corvane"); // its desktop entry, corvane.desktop
        QApplication::setWindowIcon(ProgramIcon());
        cvn::SetAssertionReporter(&ReportAssertion);

        // The windows live until the program ends, created in this order.
        TCvnMainForm mainForm;
        TChannelForm channelForm; // asks for the channel of two-channel WAV files
        channelForm.UseForWavLoads();
        TProcessForm processForm(&mainForm);
        mainForm.SetProcessForm(&processForm);
        TPreviewForm previewForm(&mainForm);
        mainForm.SetPreviewForm(&previewForm);
        TSaveLoadForm saveLoadForm(DefaultDataFolder(true), &mainForm); // makes "userdata"
        mainForm.SetSaveLoadForm(&saveLoadForm);
        mainForm.KeepRecovery(DefaultRecoveryRoot()); // offers what a crash left once shown
        mainForm.show();
        return app.exec();
    }
    catch (const std::exception& e)
    {
        if (QApplication::instance())
            ShowFatalMessage(QString::fromUtf8(e.what()));
        return 1;
    }
}
