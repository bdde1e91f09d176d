// The entry point: one instance per executable name, the START, HIDE and STOP
// keywords, and the one event loop that carries everything.

#include "Application.h"
#include "CommandLine.h"
#include "Platform.h"
#include "SingleInstance.h"
#include "VellomarMain.h"
#include "log/RegionalTime.h"
#include "net/DescriptorBudget.h"
#include "spool/SystemSpooler.h"

#include <QApplication>
#include <QFileInfo>
#include <QSessionManager>

#include <cstdio>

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
    if (!instance.isUsable()) {
        std::fprintf(stderr, "%s\n", instance.problem().constData());
        return 1;
    }
    const bool first = instance.tryBecomeInstance();
    if (keywords.stop) {
        if (!first)
            instance.requestClose(StopTimeout);
        return 0;
    }
    if (!first)
        return 0;

    QApplication::setApplicationName(executableFileName);
    QApplication::setQuitOnLastWindowClosed(false);
    DescriptorBudget::raiseLimit();

    const std::unique_ptr<PrintSpooler> spooler = CreateSystemSpooler();
    const bool background = keywords.hide || headless;
    Application application(*spooler, background ? Application::Mode::Background
                                                 : Application::Mode::WithWindow);

    // Every road to the end closes the way the window's close does: the
    // operator, a later start with STOP, an access violation, a signal, the
    // session's end. It saves the table, stops the service and ends the
    // event loop; a failing save keeps the program open and serving.
    auto close = [&application]() -> bool { return application.close(); };
    instance.setCloseHandler(close);
    TerminationSignals signalsToClose;
    QObject::connect(&signalsToClose, &TerminationSignals::terminationRequested, &app, close);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&](QSessionManager &) { close(); });

    if (keywords.start)
        application.startServing();
    if (TVellomarForm *window = application.window())
        window->show();
    // Ready: a later start with STOP can reach this instance from now on.
    instance.listen();

    return app.exec();
}
