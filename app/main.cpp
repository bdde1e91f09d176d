// The entry point: one instance per executable name, the START, HIDE and STOP
// keywords, and the one event loop that carries everything.

#include "Application.h"
#include "CommandLine.h"
#include "Platform.h"
#include "SingleInstance.h"
#include "VellomarMain.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "log/ProcessEnd.h"
#include "log/RegionalTime.h"
#include "net/DescriptorBudget.h"
#include "spool/SystemSpooler.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSessionManager>

#include <cstdio>

namespace {
// How long a start with STOP waits for the running instance to end: every
// wait of its end fits (ProcessEnd).
constexpr auto StopTimeout = ProcessEnd::StopWait;
// How long a plain start waits for the running instance to show its window:
// an instance still starting answers once it has.
constexpr auto ShowTimeout = std::chrono::seconds(15);
constexpr char ProvisionalTitle[] = "Vellomar - https://vellomar.example.org/";

// The exit status of a start with STOP: 0 when no instance runs afterwards,
// 1 with the reason on the standard error when one still does.
int stopRunningInstance(SingleInstance &instance)
{
    const int seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(StopTimeout).count());
    QByteArray reason;
    switch (instance.stopRunningInstance(StopTimeout)) {
    case SingleInstance::StopResult::Ended:
        return 0;
    case SingleInstance::StopResult::Refused:
        reason = Msg::stopRefused();
        break;
    case SingleInstance::StopResult::TimedOut:
        reason = Msg::stopTimedOut(seconds);
        break;
    case SingleInstance::StopResult::NoAnswer:
        reason = Msg::stopNotAnswered(seconds);
        break;
    case SingleInstance::StopResult::WrongOwner:
        reason = Msg::stopWrongOwner();
        break;
    }
    std::fprintf(stderr, "%s\n", reason.constData());
    return 1;
}

// The exit status of a plain start while an instance runs: 0 once it has
// shown its window, 1 with the reason when it did not answer.
int showRunningInstance(SingleInstance &instance)
{
    if (instance.showRunningInstance(ShowTimeout))
        return 0;
    const int seconds = static_cast<int>(ShowTimeout.count());
    std::fprintf(stderr, "%s\n", Msg::showNotAnswered(seconds).constData());
    return 1;
}
} // namespace

int main(int argc, char *argv[])
{
    UseUserRegionalTimeFormat();
    const Keywords keywords = FindKeywords(CommandText(argc, argv));
    const bool headless = ChooseOffscreenPlatformWithoutDisplay();
#ifdef Q_OS_WIN
    // Qt's regular expressions keep a compiled-code stack per thread. A
    // printer's line is a plain std::thread, and one that drew a document
    // (Qt's print engine matches expressions) crashed freeing that stack as
    // it ended (seen under Wine). Interpreted matching keeps no such stack;
    // read once, so set before anything matches.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif

    QApplication app(argc, argv);
    // Installed on Windows and started from its Start menu or logon entry,
    // the program keeps its table and logs in the user's own folder.
    if (const QString userFolder = UserFolderForInstalledStart();
        !userFolder.isEmpty() && !QDir::setCurrent(userFolder)) {
        const QByteArray shown = QDir::toNativeSeparators(userFolder).toUtf8();
        std::fprintf(stderr, "%s\n", Msg::userFolderNotUsable(shown).constData());
        return 1;
    }
    // A provisional name until this start knows it is the instance.
    QApplication::setApplicationName(QString::fromLatin1(ProvisionalTitle));
    const QString executableFileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();

    SingleInstance instance(executableFileName);
    if (!instance.isUsable()) {
        std::fprintf(stderr, "%s\n", instance.problem().constData());
        return 1;
    }
    const bool first = instance.tryBecomeInstance();
    if (keywords.stop)
        return first ? 0 : stopRunningInstance(instance);
    // A plain start brings up the running instance's window; one with START
    // or HIDE leaves it as it is.
    if (!first)
        return keywords.start || keywords.hide ? 0 : showRunningInstance(instance);
    // The control channel is the first thing up: a STOP is heard while the
    // table loads and the listeners start, and answered once they have.
    if (!instance.listen()) {
        WriteLog(Msg::controlChannelTaken(), LogFile::Error);
        std::fprintf(stderr, "%s\n", Msg::controlChannelTaken().constData());
    }

    QApplication::setApplicationName(executableFileName);
    QApplication::setQuitOnLastWindowClosed(false);
    DescriptorBudget::raiseLimit();

    // Declared before the application so that they outlive its shutdown,
    // which runs after the event loop has ended.
    TerminationSignals signalsToEnd;
    std::unique_ptr<PrintSpooler> spooler = CreateSystemSpooler();
    const bool background = keywords.hide || headless;
    auto application = std::make_unique<Application>(
        *spooler, background ? Application::Mode::Background : Application::Mode::WithWindow,
        headless ? Application::Tray::Without : Application::Tray::Desktop);

    // A later start with STOP, a signal and the session's end always end the
    // program: the table is saved where it can be (a failure is logged), the
    // service stops and the event loop ends; the jobs with the spooler get
    // their grace in the application's shutdown. Only the operator's own
    // close in the window stays open when the table cannot be saved.
    auto end = [&application]() -> bool {
        application->end();
        return true;
    };
    QObject::connect(&signalsToEnd, &TerminationSignals::terminationRequested, &app, end);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&](QSessionManager &) { end(); });

    if (keywords.start)
        application->startServing();
    if (!background)
        application->window()->show();
    instance.serve(end, [&application] { application->showWindow(); });

    const int status = app.exec();
    // The service's bounded end: the jobs' grace, the threads' last waits.
    application.reset();
    if (ProcessEnd::anyThreadLeftRunning()) {
        // A thread still inside the scheduler or the responder uses the
        // spooler, the logs and Qt: none of them is destroyed under it.
        (void)spooler.release();
        ProcessEnd::endNow(status);
    }
    return status;
}
