// Draws the main window with two sample rows and the about box into PNG
// files for the documentation:
//   vellomar_screenshots OUTPUT_DIR
// Run it on a display (xvfb-run works); it touches no settings file.

#include "PrintServer.h"
#include "spool/Spooler.h"
#include "VellomarAboutUnit.h"
#include "VellomarMain.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

class SampleSpooler : public PrintSpooler
{
public:
    QList<QByteArray> installedPrinters() override { return {"Office Laser", "Label Printer"}; }
    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView, const JobCancel &) override { return nullptr; }
};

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

    SampleSpooler spooler;
    PrintServer server(spooler);
    TVellomarForm form(server);
    TAboutBox about;
    form.setAboutBox(&about);
    server.startUp();
    form.table().setPortTextAt(0, "9100");
    form.table().setPortTextAt(1, "9101");
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    about.show();
    if (!QTest::qWaitForWindowExposed(&about))
        return 1;
    QTest::qWait(200); // let the window system settle its first paint

    return save(form, output, "main-window.png") && save(about, output, "about-box.png") ? 0 : 1;
}
