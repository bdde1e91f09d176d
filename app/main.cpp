// The entry point: one instance per executable name, the START, HIDE and STOP
// keywords, the two windows, and the one event loop that carries everything.

#include "log/AppException.h"
#include "CommandLine.h"
#include "spool/CupsSpooler.h"
#include "net/DescriptorBudget.h"
#include "Platform.h"
#include "log/RegionalTime.h"
#include "SingleInstance.h"
#include "VellomarAboutUnit.h"
#include "VellomarMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QPointer>
#include <QSessionManager>

namespace {
// How long a start with STOP waits for the running instance to finish.
constexpr auto StopTimeout = std::chrono::seconds(10);
constexpr char ProvisionalTitle[] = "Vellomar - https://vellomar.example.org/";

} // namespace

int main(int argc, char *argv[])
{
    UseUserRegionalTimeFormat();
    const Keywords keywords = FindKeywords(CommandText(argc, argv));
    const bool headless = ChooseOffscreenPlatformWithoutDisplay();

    QApplication app(argc, argv);
    // A provisional name until this start knows it is the instance.
    QApplication::setApplicationName(QString::fromLatin1(ProvisionalTitle));
    const QString executableFileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();

    SingleInstance instance(executableFileName);
    const bool first = instance.tryBecomeInstance();
    if (keywords.stop) {
        if (!first)
            instance.requestClose(StopTimeout);
        return 0;
    }
    if (!first)
        return 0;

    const bool showWindow = !keywords.hide && !headless;
    QApplication::setApplicationName(executableFileName);
    QApplication::setQuitOnLastWindowClosed(false);
    DescriptorBudget::raiseLimit();

    CupsSpooler spooler;
    auto *form = new TVellomarForm(spooler);
    TAboutBox aboutBox;
    form->setAboutBox(&aboutBox);

    // Every road to the end closes the window the ordinary way: the operator,
    // a later start with STOP, an access violation, a signal, the session's
    // end. The window's close saves the table, stops the service and ends the
    // event loop; a failing save keeps it open and serving.
    QPointer<TVellomarForm> formGuard(form);
    auto closeForm = [formGuard]() -> bool { return !formGuard || formGuard->close(); };
    instance.setCloseHandler(closeForm);
    TerminationSignals signalsToClose;
    QObject::connect(&signalsToClose, &TerminationSignals::terminationRequested, &app, closeForm);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&](QSessionManager &) { closeForm(); });

    if (keywords.start)
        form->CB_Start->setChecked(true);
    if (showWindow)
        form->show();
    // Ready: a later start with STOP can reach this instance from now on.
    instance.listen();

    app.exec();
    delete form;
    return 0;
}
