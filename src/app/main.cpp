// Corvane: start-up. Sets the application title, routes the library's
// assertion reports into a message box, creates the main window and the
// dialogs it uses, shows the main window and runs the message loop. An
// exception that escapes an event handler or start-up is shown in a message
// box and ends the program.

#include "CvnAssert.h"
#include "ProjectSlots.h"
#include "TChannelForm.h"
#include "TCvnMainForm.h"
#include "TPreviewForm.h"
#include "TProcessForm.h"
#include "TSaveLoadForm.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

#include <exception>

namespace
{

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
