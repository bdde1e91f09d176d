#include "render/DrawingSettings.h"

#include <QSizeF>

namespace {

// PWG's names for the sizes drivers report most; any other size gets a
// name of the PWG form made from Qt's key.
struct KnownName
{
    QPageSize::PageSizeId id;
    const char *name;
};
constexpr KnownName KnownNames[] = {
    {QPageSize::A3, "iso_a3_297x420mm"},
    {QPageSize::A4, "iso_a4_210x297mm"},
    {QPageSize::A5, "iso_a5_148x210mm"},
    {QPageSize::A6, "iso_a6_105x148mm"},
    {QPageSize::B4, "iso_b4_250x353mm"},
    {QPageSize::B5, "iso_b5_176x250mm"},
    {QPageSize::JisB4, "jis_b4_257x364mm"},
    {QPageSize::JisB5, "jis_b5_182x257mm"},
    {QPageSize::Letter, "na_letter_8.5x11in"},
    {QPageSize::Legal, "na_legal_8.5x14in"},
    {QPageSize::ExecutiveStandard, "na_executive_7.25x10.5in"},
    {QPageSize::Tabloid, "na_ledger_11x17in"},
    {QPageSize::Envelope10, "na_number-10_4.125x9.5in"},
    {QPageSize::EnvelopeDL, "iso_dl_110x220mm"},
    {QPageSize::EnvelopeC5, "iso_c5_162x229mm"},
    {QPageSize::EnvelopeC6, "iso_c6_114x162mm"},
    {QPageSize::EnvelopeMonarch, "na_monarch_3.875x7.5in"},
    {QPageSize::Postcard, "jpn_hagaki_100x148mm"},
};

QByteArray number(qreal value)
{
    return QByteArray::number(value, 'g', 6);
}

} // namespace

std::optional<QPageSize> PageSizeFromPwgName(QByteArrayView name)
{
    // The dimensions are the last part: "_<width>x<height>mm" or "...in".
    // Read by hand: this runs on the printers' own threads, where a regular
    // expression would leave thread-local state of the matcher behind.
    const qsizetype underscore = name.lastIndexOf('_');
    if (underscore < 0 || name.size() - underscore < 6)
        return std::nullopt;
    QByteArrayView dims = name.sliced(underscore + 1);
    const bool mm = dims.endsWith("mm");
    if (!mm && !dims.endsWith("in"))
        return std::nullopt;
    dims.chop(2);
    const qsizetype x = dims.indexOf('x');
    if (x <= 0)
        return std::nullopt;
    const auto number = [](QByteArrayView text, bool *ok) {
        for (char c : text)
            if (!((c >= '0' && c <= '9') || c == '.')) {
                *ok = false;
                return 0.0;
            }
        return text.toDouble(ok);
    };
    bool widthOk = false, heightOk = false;
    const qreal width = number(dims.first(x), &widthOk);
    const qreal height = number(dims.sliced(x + 1), &heightOk);
    if (!widthOk || !heightOk || width <= 0 || height <= 0)
        return std::nullopt;
    // A size that is a known one within rounding becomes it, so the driver
    // is asked for its own A4 rather than a custom size of 210 x 297 mm.
    const QPageSize size(QSizeF(width, height), mm ? QPageSize::Millimeter : QPageSize::Inch, QString(),
                         QPageSize::FuzzyMatch);
    if (!size.isValid())
        return std::nullopt;
    return size;
}

QByteArray PwgNameOfPageSize(const QPageSize &size)
{
    for (const KnownName &known : KnownNames)
        if (known.id == size.id())
            return known.name;
    // In the unit the size was defined in where that is one PWG names take;
    // a driver's own sizes come in points, and are told in millimetres.
    const bool inches = size.definitionUnits() == QPageSize::Inch;
    const QSizeF dims = size.size(inches ? QPageSize::Inch : QPageSize::Millimeter);
    const QByteArray measure = number(dims.width()) + 'x' + number(dims.height()) + (inches ? "in" : "mm");
    // PWG's classes for the rest: "om" other metric, "oe" other inch sizes;
    // the middle part the driver's name, only lower-case letters, digits and '-'.
    QByteArray middle = size.name().toLatin1().toLower();
    for (char &c : middle)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            c = '-';
    while (middle.contains("--"))
        middle.replace("--", "-");
    if (middle.startsWith('-'))
        middle.remove(0, 1);
    if (middle.endsWith('-'))
        middle.chop(1);
    if (middle.isEmpty())
        middle = "custom";
    return QByteArray(inches ? "oe_" : "om_") + middle + '_' + measure;
}

DrawingSettings DrawingSettings::fromOptions(const QList<QPair<QByteArray, QByteArray>> &options)
{
    DrawingSettings settings;
    for (const auto &[name, value] : options) {
        if (name == "copies") {
            settings.copies = qMax(1, value.toInt());
        } else if (name == "media") {
            settings.media = PageSizeFromPwgName(value);
        } else if (name == "sides") {
            settings.sides = value;
        } else if (name == "print-color-mode" && value != "auto") {
            // monochrome, process-monochrome, auto-monochrome: gray; the rest colour.
            settings.color = !value.endsWith("monochrome") && value != "bi-level";
        } else if (name == "orientation-requested") {
            // IPP's enum: 3 portrait, 4 landscape, 5 reverse-landscape, 6 reverse-portrait.
            switch (value.toInt()) {
            case 3: settings.orientation = QPageLayout::Portrait; break;
            case 4: settings.orientation = QPageLayout::Landscape; break;
            case 5: settings.orientation = QPageLayout::Landscape; settings.reversed = true; break;
            case 6: settings.orientation = QPageLayout::Portrait; settings.reversed = true; break;
            default: break;
            }
        }
    }
    return settings;
}
