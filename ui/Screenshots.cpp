// Draws the main window with two sample rows, the about box and the jobs
// window over sample logs into PNG files for the documentation:
//   vellomar_screenshots OUTPUT_DIR
// Run it on a display (xvfb-run works); it touches no settings file.

#include "JobsWindow.h"
#include "PrintServer.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "spool/Spooler.h"
#include "VellomarAboutUnit.h"
#include "VellomarMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <utility>

namespace {

class SampleSpooler : public PrintSpooler
{
public:
    QList<QByteArray> installedPrinters() override { return {"Office Laser", "Label Printer"}; }
    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView, const JobCancel &) override { return nullptr; }
};

// A morning's jobs: printed ones, and one the printer's queue refused.
void writeSampleLogs()
{
    QByteArray jobs;
    QByteArray errors;
    const QDateTime day(QDate(2026, 12, 16), QTime(8, 58, 0));
    const struct
    {
        int minute;
        const char *client;
        int port;
        const char *printer;
        std::uint64_t size;
        bool printed;
    } sample[] = {
        {1, "10.0.0.7", 9100, "Office Laser", 48213, true},
        {4, "10.0.0.12", 9101, "Label Printer", 1380, true},
        {9, "10.0.0.7", 9100, "Office Laser", 215774, true},
        {12, "10.0.0.31", 9101, "Label Printer", 964, false},
        {15, "10.0.0.12", 9100, "Office Laser", 9120, true},
    };
    for (const auto &j : sample) {
        const QDateTime at = day.addSecs(j.minute * 60);
        jobs += LogLine(Msg::clientJob(j.client, j.port, j.printer, j.size), at);
        if (!j.printed)
            errors += LogLine(Msg::openPrinterFailed(j.client, j.printer), at);
        jobs += LogLine(Msg::printResult(j.client, j.printed), at);
    }
    for (const auto &[name, text] : {std::pair{Msg::JobLogFile, jobs}, std::pair{Msg::ErrorLogFile, errors}}) {
        QFile file(QString::fromLatin1(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
}

bool save(QWidget &window, const QDir &dir, const char *name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (window.grab().save(path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vellomar_screenshots OUTPUT_DIR\n");
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));

    // A settings file of the working folder must not show up in the pictures.
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir::setCurrent(scratch.path()))
        return 1;

    writeSampleLogs();
    SampleSpooler spooler;
    PrintServer server(spooler);
    TVellomarForm form(server);
    TAboutBox about;
    form.setAboutBox(&about);
    server.startUp();
    // The installed printers fill the empty table from a thread of their own.
    if (!QTest::qWaitFor([&server] { return !server.isListingPrinters(); }, 10000))
        return 1;
    form.table().setPortTextAt(0, "9100");
    form.table().setPortTextAt(1, "9101");
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    about.show();
    if (!QTest::qWaitForWindowExposed(&about))
        return 1;
    JobsWindow jobs(server.recentJobs());
    jobs.resize(720, 190);
    jobs.show();
    if (!QTest::qWaitForWindowExposed(&jobs))
        return 1;
    QTest::qWait(200); // let the window system settle its first paint

    return save(form, output, "main-window.png") && save(about, output, "about-box.png")
            && save(jobs, output, "jobs-window.png")
        ? 0
        : 1;
}
