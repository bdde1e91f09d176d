// Documents drawn through Qt Print Support as the Windows spooler gets
// them, checked here on a PDF printer: Ghostscript makes the raster
// documents and reads the drawn pages back, so page counts, paper and where
// the image lands are seen from outside.

#include "Ghostscript.h"
#include "TestSupport.h"

#include "render/DocumentDrawer.h"
#include "render/DrawingSettings.h"
#include "spool/DriverCapabilities.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An A4 page: a red square near the top left corner, a blue one near the
// bottom right, nothing else.
const char *const PatchPage = "1 0 0 setrgbcolor 50 642 150 150 rectfill "
                              "0 0 1 setrgbcolor 395 50 150 150 rectfill showpage ";

// The page size is set once and holds for the pages that follow, so a count of 3 gives three
// identical A4 pages in one document. PostScript counts y from the bottom: the red square's top
// edge at 642 + 150 = 792 lies 50 points below the top of an 842 point page.
QString a4Pages(int count)
{
    QString program = QStringLiteral("<< /PageSize [595 842] >> setpagedevice ");
    for (int i = 0; i < count; ++i)
        program += QLatin1String(PatchPage);
    return program;
}

// The same picture as a JPEG photo, upright or on its side.
QByteArray patchJpeg(bool landscape)
{
    // The wide picture is not the upright one turned: the squares keep their fractions of width
    // and height, so red stays top left and the expected positions hold for both shapes.
    QImage image(landscape ? QSize(842, 595) : QSize(595, 842), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int w = image.width(), h = image.height();
    // QPainter counts y downwards, so red starts at 50 of 842 here where the PostScript page has
    // 642. On the wide image its left edge is at 842 * 50 / 595, about 71 pixels.
    painter.fillRect(QRectF(w * 50.0 / 595, h * 50.0 / 842, w * 150.0 / 595, h * 150.0 / 842), Qt::red);
    painter.fillRect(QRectF(w * 395.0 / 595, h * 642.0 / 842, w * 150.0 / 595, h * 150.0 / 842), Qt::blue);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// What a sampled point counts as; the limits in shadeAt are loose enough for JPEG loss and colour
// conversion.
enum class Shade { Red, Blue, Gray, White };

// Takes x and y as fractions of the page, from 0 up to but not including 1, so one position serves
// any paper and resolution. A fraction of 1 would name a pixel past the edge.
Shade shadeAt(const QImage &page, qreal x, qreal y)
{
    const QColor c = page.pixelColor(int(x * page.width()), int(y * page.height()));
    // White has to be tested before gray: its channels are equal too, so 255, 255, 255 would
    // otherwise pass as gray.
    if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
        return Shade::White;
    if (qAbs(c.red() - c.green()) < 30 && qAbs(c.green() - c.blue()) < 30)
        return Shade::Gray;
    if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
        return Shade::Red;
    if (c.blue() > 180 && c.red() < 90 && c.green() < 90)
        return Shade::Blue;
    return Shade::White; // anything else is no patch of ours
}

// What one drawing left behind: the drawer's own account (result, error text, page count, number
// of start calls) and the path of the PDF, which the tests read back to check that account.
struct Drawn
{
    bool ok = false;
    QByteArray error;
    int pagesDrawn = 0;
    int starts = 0;
    QString pdf;
};

// Draws `document` into a PDF file in `folder`, in pieces as a network
// would hand them over.
Drawn draw(const QTemporaryDir &folder, const QByteArray &format, const QByteArray &document,
           const QList<QPair<QByteArray, QByteArray>> &options, qsizetype piece = 997)
{
    Drawn out;
    // Every test and data row writes into the same folder, so a running number keeps their PDFs
    // apart. With any leftover removed, a file found later comes from this drawing.
    static int drawings = 0;
    out.pdf = folder.filePath(QStringLiteral("out-%1.pdf").arg(++drawings));
    QFile::remove(out.pdf);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(out.pdf);
    printer.setPageSize(QPageSize(QPageSize::A4)); // the printer's own default
    // The printer is declared before the drawer and is therefore destroyed after it.
    DocumentDrawer drawer(format, printer, DrawingSettings::fromOptions(options));
    drawer.setOnStarted([&] { ++out.starts; });
    bool ok = true;
    // Stops at the first refused piece. The last piece is whatever remains: 2000 bytes go over as
    // 997, 997 and 6. At 997 bytes a PWG page header of 1796 bytes never fits in one piece, so the
    // drawer has to join them. An empty document makes no add call at all.
    for (qsizetype at = 0; ok && at < document.size(); at += piece)
        ok = drawer.add(QByteArrayView(document).sliced(at, qMin(piece, document.size() - at)));
    // finish is skipped once a piece was refused. The error is read only afterwards, since a
    // document that stops too early can show itself only at the end.
    out.ok = ok && drawer.finish();
    out.error = drawer.error();
    out.pagesDrawn = drawer.pages();
    return out;
}

using Options = QList<QPair<QByteArray, QByteArray>>;

} // namespace

// Qt Test runs initTestCase first, and before each test its _data function, whose rows the test
// then fetches one by one. The rows can therefore use the documents that initTestCase stored in
// the members.
class RenderTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void drawsPagesWhereTheyBelong_data();
    void drawsPagesWhereTheyBelong();
    void eachPageOnItsPaper();
    void badDocumentsPrintNothing_data();
    void badDocumentsPrintNothing();
    void pwgMediaNames_data();
    void pwgMediaNames();
    void namesWithoutASize_data();
    void namesWithoutASize();
    void capabilitiesFromTheDriver_data();
    void capabilitiesFromTheDriver();

private:
    // Holds the generated raster files and all the PDFs; the folder is deleted together with the
    // test object.
    QTemporaryDir m_dir;
    QByteArray m_pwg3, m_urf2, m_jpeg, m_jpegLandscape;
};

void RenderTest::initTestCase()
{
    // A skip in initTestCase skips all the tests of the class, not just this step.
    if (!Ghostscript::available())
        QSKIP("no gs (scripts/install-deps.sh installs ghostscript)");
    // Makes one raster document at 72 dpi, so a pixel is a point, and loads it into the given
    // member. QVERIFY leaves with a bare return, so the lambda must return nothing, and a failure
    // ends only the lambda; the recorded failure still keeps the tests from running.
    const auto make = [&](const char *name, const char *device, int pages, QByteArray &into) {
        const QString path = m_dir.filePath(QLatin1String(name));
        QVERIFY(Ghostscript::make(path, QLatin1String(device), 72, a4Pages(pages),
                                  {QStringLiteral("-dcupsColorSpace=19"), QStringLiteral("-dcupsBitsPerColor=8")}));
        into = readFile(path);
        QVERIFY(!into.isEmpty());
    };
    make("three.pwg", "pwgraster", 3, m_pwg3);
    make("two.urf", "urf", 2, m_urf2);
    // A printer whose description says it prints in colour, beside the
    // gray ones of the private scheduler.
    QProcess add;
    // The variable is set for the script's process only; the test's own environment stays as it
    // was.
    add.setProcessEnvironment([] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PRIVATE_CUPS_COLOR"), QStringLiteral("1"));
        return env;
    }());
    add.start(QStringLiteral(VELLOMAR_SOURCE_DIR "/scripts/private-cups.sh"),
              {QStringLiteral("add"), qEnvironmentVariable("VELLOMAR_CUPS_DIR"), QStringLiteral("vellomar-colour")});
    // waitForFinished is false if the script could not start or takes over a minute, and the exit
    // code is looked at only once it has ended.
    QVERIFY(add.waitForFinished(60000) && add.exitCode() == 0);
    m_jpeg = patchJpeg(false);
    m_jpegLandscape = patchJpeg(true);
}

void RenderTest::cleanupTestCase()
{
    // The name must be the one added in initTestCase. The script's result is not looked at, so a
    // failed removal does not fail the run.
    QProcess::execute(QStringLiteral(VELLOMAR_SOURCE_DIR "/scripts/private-cups.sh"),
                      {QStringLiteral("remove"), qEnvironmentVariable("VELLOMAR_CUPS_DIR"),
                       QStringLiteral("vellomar-colour")});
}

void RenderTest::drawsPagesWhereTheyBelong_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<Options>("options");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QSizeF>("paperMm"); // width x height as printed
    QTest::addColumn<bool>("upsideDown");
    QTest::addColumn<bool>("gray");

    const QSizeF a4(210, 297), a4Across(297, 210), a5(148, 210);
    QTest::newRow("PWG raster, 3 pages") << QByteArray("image/pwg-raster") << m_pwg3 << Options{} << 3 << a4
                                         << false << false;
    QTest::newRow("Apple raster, 2 pages") << QByteArray("image/urf") << m_urf2 << Options{} << 2 << a4 << false
                                           << false;
    QTest::newRow("JPEG") << QByteArray("image/jpeg") << m_jpeg << Options{} << 1 << a4 << false << false;
    // No option asks for landscape: the turned paper has to follow from the picture's shape alone.
    QTest::newRow("JPEG wider than tall: paper across") << QByteArray("image/jpeg") << m_jpegLandscape << Options{}
                                                        << 1 << a4Across << false << false;
    // A4 pages scaled onto A5. Both papers have nearly the same proportions (210 / 297 = 0.707,
    // 148 / 210 = 0.705), so the squares stay at the same fractions of the page.
    QTest::newRow("the job's paper") << QByteArray("image/pwg-raster") << m_pwg3
                                     << Options{{"media", "iso_a5_148x210mm"}} << 3 << a5 << false << false;
    QTest::newRow("reverse-portrait") << QByteArray("image/urf") << m_urf2
                                      << Options{{"orientation-requested", "6"}} << 2 << a4 << true << false;
    QTest::newRow("monochrome") << QByteArray("image/jpeg") << m_jpeg << Options{{"print-color-mode", "monochrome"}}
                                << 1 << a4 << false << true;
}

void RenderTest::drawsPagesWhereTheyBelong()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, document);
    // The Options alias is needed here: the comma inside the full template type would split the
    // macro's arguments.
    QFETCH(Options, options);
    QFETCH(int, pages);
    QFETCH(QSizeF, paperMm);
    QFETCH(bool, upsideDown);
    QFETCH(bool, gray);

    const Drawn drawn = draw(m_dir, format, document, options);
    QVERIFY2(drawn.ok, drawn.error.constData());
    QCOMPARE(drawn.pagesDrawn, pages);
    // The start callback comes once for a document, not once for each page.
    QCOMPARE(drawn.starts, 1);

    constexpr int Dpi = 36;
    const QList<QImage> printed = Ghostscript::pages(drawn.pdf, Dpi);
    QCOMPARE(printed.size(), pages);
    for (const QImage &page : printed) {
        // A4 at 36 dpi is about 297.6 x 420.9 pixels. The margin of 3 pixels, some 2 mm, takes up
        // rounding but still tells A4 from A5 and upright from across.
        QVERIFY2(qAbs(page.width() - paperMm.width() * Dpi / 25.4) < 3
                     && qAbs(page.height() - paperMm.height() * Dpi / 25.4) < 3,
                 qPrintable(QStringLiteral("%1 x %2 pixels").arg(page.width()).arg(page.height())));
        // The patches' centres, as parts of the page.
        QPointF red(125.0 / 595, 125.0 / 842), blue(470.0 / 595, 717.0 / 842);
        // Half a turn mirrors both axes: red moves from about (0.21, 0.15) to (0.79, 0.85). The
        // paper size stays the same.
        if (upsideDown) {
            red = QPointF(1 - red.x(), 1 - red.y());
            blue = QPointF(1 - blue.x(), 1 - blue.y());
        }
        QCOMPARE(shadeAt(page, red.x(), red.y()), gray ? Shade::Gray : Shade::Red);
        QCOMPARE(shadeAt(page, blue.x(), blue.y()), gray ? Shade::Gray : Shade::Blue);
        // The centre lies between the squares, so it must stay paper white, in monochrome too.
        QCOMPARE(shadeAt(page, 0.5, 0.5), Shade::White);
    }
}

// A document whose pages were made for different papers: each is printed
// on its own (the job names none).
void RenderTest::eachPageOnItsPaper()
{
    const QString path = m_dir.filePath(QStringLiteral("mixed.pwg"));
    QVERIFY(Ghostscript::make(path, QStringLiteral("pwgraster"), 72,
                              QStringLiteral("<< /PageSize [595 842] >> setpagedevice showpage "
                                             "<< /PageSize [420 595] >> setpagedevice showpage "
                                             "<< /PageSize [595 842] >> setpagedevice showpage"),
                              {QStringLiteral("-dcupsColorSpace=18"), QStringLiteral("-dcupsBitsPerColor=8")}));
    // The printer starts out on A4 and the job has no options, so the second page's smaller paper
    // can come only from the document. The third page shows that the size is changed back as well.
    const Drawn drawn = draw(m_dir, "image/pwg-raster", readFile(path), {});
    QVERIFY2(drawn.ok, drawn.error.constData());
    // At 72 dpi a pixel is a point, so the images compare directly with the PageSize numbers.
    const QList<QImage> printed = Ghostscript::pages(drawn.pdf, 72);
    // The count has to be right before the loop below indexes the list.
    QCOMPARE(printed.size(), 3);
    const QList<QSize> papers{{595, 842}, {420, 595}, {595, 842}};
    for (int i = 0; i < 3; ++i)
        QVERIFY2(qAbs(printed[i].width() - papers[i].width()) <= 2
                     && qAbs(printed[i].height() - papers[i].height()) <= 2,
                 qPrintable(QStringLiteral("page %1: %2 x %3").arg(i + 1).arg(printed[i].width()).arg(printed[i].height())));
}

void RenderTest::badDocumentsPrintNothing_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("document");
    // A part of the expected error text, not the whole message.
    QTest::addColumn<QByteArray>("why");
    QTest::addColumn<bool>("reachedPrinter"); // the fault comes after a page began

    QTest::newRow("not raster") << QByteArray("image/pwg-raster") << QByteArray(4000, 'x')
                                << QByteArray("not a raster document") << false;
    // The three pages have the same content, so half of the file ends about midway through page
    // two, after page one was complete and the printer had started.
    QTest::newRow("raster cut inside its second page") << QByteArray("image/pwg-raster")
                                                       << m_pwg3.left(m_pwg3.size() / 2)
                                                       << QByteArray("ends inside a page") << true;
    // A URF file header takes 12 bytes, so 20 bytes end inside the first page's header and no page
    // can begin.
    QTest::newRow("URF cut inside its header") << QByteArray("image/urf") << m_urf2.left(20)
                                               << QByteArray("ends inside a page") << false;
    // No piece is ever added, so the error has to come from finish.
    QTest::newRow("empty raster") << QByteArray("image/urf") << QByteArray() << QByteArray("ends inside a page")
                                  << false;
    QTest::newRow("not a JPEG") << QByteArray("image/jpeg") << QByteArray(4000, 'x') << QByteArray("no JPEG image")
                                << false;
    QTest::newRow("JPEG cut in its header") << QByteArray("image/jpeg") << m_jpeg.left(40) << QByteArray("JPEG")
                                            << false;
    // Qt's decoder would fill the rest of such an image with gray.
    QTest::newRow("JPEG cut in its scan") << QByteArray("image/jpeg") << m_jpeg.left(m_jpeg.size() * 6 / 10)
                                          << QByteArray("ends before its last scan") << false;
}

void RenderTest::badDocumentsPrintNothing()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, why);
    QFETCH(bool, reachedPrinter);

    const Drawn drawn = draw(m_dir, format, document, {});
    QVERIFY(!drawn.ok);
    QVERIFY2(drawn.error.contains(why), drawn.error.constData());
    QCOMPARE(drawn.starts, reachedPrinter ? 1 : 0);
    // A fault before the first page leaves the printer untouched. After it,
    // the job is aborted at the printer, which a PDF file cannot show (Qt's
    // PDF output has no abort); the Windows tests see the spooler drop it.
    if (!reachedPrinter)
        QVERIFY(!QFile::exists(drawn.pdf) || Ghostscript::pages(drawn.pdf, 36).isEmpty());
}

void RenderTest::pwgMediaNames_data()
{
    QTest::addColumn<QPageSize>("size");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("A4") << QPageSize(QPageSize::A4) << QByteArray("iso_a4_210x297mm");
    QTest::newRow("Letter") << QPageSize(QPageSize::Letter) << QByteArray("na_letter_8.5x11in");
    QTest::newRow("envelope #10") << QPageSize(QPageSize::Envelope10) << QByteArray("na_number-10_4.125x9.5in");
    // 226.77 points * 25.4 / 72 is 80.0 mm and 566.93 points are 200.0 mm, so the name must come
    // out rounded, the same as for the size given in millimetres below. ExactMatch keeps Qt from
    // swapping in a similar standard size.
    QTest::newRow("a driver's own size in points")
        << QPageSize(QSizeF(226.77, 566.93), QPageSize::Point, QStringLiteral("Receipt 80"), QPageSize::ExactMatch)
        << QByteArray("om_receipt-80_80x200mm");
    QTest::newRow("a driver's own size")
        << QPageSize(QSizeF(80, 200), QPageSize::Millimeter, QStringLiteral("Receipt 80"), QPageSize::ExactMatch)
        << QByteArray("om_receipt-80_80x200mm");
}

void RenderTest::pwgMediaNames()
{
    QFETCH(QPageSize, size);
    QFETCH(QByteArray, name);
    QCOMPARE(PwgNameOfPageSize(size), name);
    // And back: the same paper.
    const std::optional<QPageSize> back = PageSizeFromPwgName(name);
    QVERIFY(back);
    // isEquivalentTo compares the dimensions and ignores the name, which for a driver's own size
    // need not survive the way back.
    QVERIFY(back->isEquivalentTo(size));
}

void RenderTest::namesWithoutASize_data()
{
    QTest::addColumn<QByteArray>("name");
    // Each name breaks one thing: dimensions, unit, width or height missing, an unknown unit, a
    // negative or zero width, something after the unit, or nothing at all. 2e2 is there because an
    // ordinary number conversion would read it as 200.
    for (const char *name : {"iso_a4", "iso_a4_210x297", "iso_a4_210x297cm", "om_x_x297mm", "om_x_210xmm",
                             "om_x_-210x297mm", "om_x_2e2x297mm", "om_x_0x297mm", "iso_a4_210x297mm_", ""})
        QTest::newRow(name) << QByteArray(name);
}

void RenderTest::namesWithoutASize()
{
    QFETCH(QByteArray, name);
    QVERIFY(!PageSizeFromPwgName(name));
}

void RenderTest::capabilitiesFromTheDriver_data()
{
    QTest::addColumn<QString>("printer");
    QTest::addColumn<bool>("color");

    // This queue belongs to the private scheduler already; the colour one below exists only
    // because initTestCase added it.
    QTest::newRow("gray printer") << QStringLiteral("vellomar-a") << false;
    QTest::newRow("colour printer") << QStringLiteral("vellomar-colour") << true;
}

void RenderTest::capabilitiesFromTheDriver()
{
    QFETCH(QString, printer);
    QFETCH(bool, color);

    const QList<QByteArray> drawn{"image/pwg-raster", "image/urf", "image/jpeg"};
    const PrinterCapabilities caps = DriverCapabilities(printer, drawn);
    QVERIFY(caps.known);
    QVERIFY(caps.hasDriver);
    QCOMPARE(caps.documentFormats, drawn);
    // The test printers' description: A4 (the default) and Letter, printed
    // to the edges; one-sided only.
    QCOMPARE(caps.media.size(), 2);
    // Sizes are in hundredths of a millimetre: 210 mm is 21000, and Letter's 8.5 inches are 215.9
    // mm, so 21590. The zeros are the margins of a printer that prints to the edges. The outer
    // parentheses keep the commas from splitting the macro's arguments.
    QCOMPARE(caps.media[0], (MediaSize{"iso_a4_210x297mm", 21000, 29700, 0, 0, 0, 0}));
    QCOMPARE(caps.media[1], (MediaSize{"na_letter_8.5x11in", 21590, 27940, 0, 0, 0, 0}));
    QCOMPARE(caps.mediaReady, QList<QByteArray>{"iso_a4_210x297mm"});
    QCOMPARE(caps.sides, QList<QByteArray>{"one-sided"});
    QCOMPARE(caps.color, color);
    // The order counts in these comparisons. A colour printer offers monochrome and gray raster as
    // well, in addition to its colour entries.
    const QList<QByteArray> modes = color ? QList<QByteArray>{"color", "monochrome"} : QList<QByteArray>{"monochrome"};
    QCOMPARE(caps.colorModes, modes);
    const QList<QByteArray> types = color ? QList<QByteArray>{"sgray_8", "srgb_8"} : QList<QByteArray>{"sgray_8"};
    QCOMPARE(caps.rasterTypes, types);
    // The emptiness check must come first, as first() may not be called on an empty list.
    QVERIFY(!caps.resolutions.isEmpty() && caps.resolutions.first() > 0);
    QVERIFY(caps.makeAndModel.contains("Vellomar Test Copy"));

    // A printer the driver does not know is no printer.
    QVERIFY(!DriverCapabilities(QStringLiteral("no-such-printer"), drawn).known);
}

// The Q_OBJECT class is defined in a source file, not a header, so moc's output has to be included
// here, after the class.
QTEST_MAIN(RenderTest)
#include "tst_render.moc"
