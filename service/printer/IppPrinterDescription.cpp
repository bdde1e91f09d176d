/*
 * Builds the printer-attributes group that answers Get-Printer-Attributes, out of the facts the
 * printer keeps: capabilities, state, URIs and times. The requested names first go through
 * expandRequested; attributes() then walks one long list and makes the values of those names that
 * were asked for, singly or by group. Helpers translate the spooler's view into IPP terms
 * (formats, state, reasons, device ID, URF words) and fill gaps with defaults, so that a queue
 * which reports little still gets a usable answer. Nothing is stored between calls except the
 * fixed list of operations, so each answer depends on the facts passed in and the clock.
 */
#include "printer/IppPrinterDescription.h"

#include "printer/IppPrinter.h"
#include "printer/PrinterIcons.h"

#include <algorithm>
#include <functional>

namespace {

// The order matters: offeredFormats walks this list, so clients see the formats in this order
// whatever order the capabilities have. deviceId has a command word for each of them, so a format
// added here needs a word there too.
const QList<QByteArray> ConvertedFormats = {"image/pwg-raster", "image/urf", "image/jpeg", "application/pdf"};
// Offered with or without a driver, which is why it can serve as document-format-default.
constexpr const char *OwnBytes = "application/octet-stream";

// An empty list gives an empty vector, but an IPP attribute needs at least one value. Callers
// whose list may be empty therefore put in a default before calling.
std::vector<IppValue> keywords(const QList<QByteArray> &values)
{
    std::vector<IppValue> out;
    for (const QByteArray &value : values)
        out.push_back(IppValue::keyword(value));
    return out;
}

// Lets the fixed lists below be written as braced literals.
std::vector<IppValue> keywords(std::initializer_list<const char *> values)
{
    std::vector<IppValue> out;
    for (const char *value : values)
        out.push_back(IppValue::keyword(value));
    return out;
}

// IPP gives these dimensions in hundredths of a millimetre and nothing is converted here, so width
// and length must already be in that unit: A4 is 21000 by 29700.
IppValue mediaSizeValue(const MediaSize &media)
{
    return IppValue::collection({{"x-dimension", IppValue::integer(media.width)},
                                 {"y-dimension", IppValue::integer(media.length)}});
}

// An empty source or type leaves that member out instead of sending an empty keyword. The member
// names used here must stay in step with the list in media-col-supported.
IppValue mediaColValue(const MediaSize &media, const QByteArray &source, const QByteArray &type)
{
    std::vector<IppAttribute> members{
        {"media-bottom-margin", IppValue::integer(media.bottom)},
        {"media-left-margin", IppValue::integer(media.left)},
        {"media-right-margin", IppValue::integer(media.right)},
        {"media-size", mediaSizeValue(media)},
        {"media-size-name", IppValue::keyword(media.name)},
        {"media-top-margin", IppValue::integer(media.top)},
    };
    if (!source.isEmpty())
        members.push_back({"media-source", IppValue::keyword(source)});
    if (!type.isEmpty())
        members.push_back({"media-type", IppValue::keyword(type)});
    return IppValue::collection(std::move(members));
}

// Collects the distinct values of one margin, chosen by the member pointer, in the order the sizes
// first show them: bottoms of 423, 423 and 0 give 423, 0.
std::vector<IppValue> margins(const QList<MediaSize> &media, int MediaSize::*side)
{
    QList<int> seen;
    for (const MediaSize &m : media)
        if (!seen.contains(m.*side))
            seen.append(m.*side);
    // With no media known a margin of 0 is reported, so the attribute still has a value.
    if (seen.isEmpty())
        seen.append(0);
    std::vector<IppValue> out;
    for (int value : seen)
        out.push_back(IppValue::integer(value));
    return out;
}

// Keeps the order of caps.media and drops ready names that have no entry there, as their
// dimensions are unknown. If none matches, the first known size is taken as loaded. The result is
// empty only when caps.media is empty, and callers then send no-value.
QList<MediaSize> readyMedia(const PrinterCapabilities &caps)
{
    QList<MediaSize> ready;
    for (const MediaSize &m : caps.media)
        if (caps.mediaReady.contains(m.name))
            ready.append(m);
    if (ready.isEmpty() && !caps.media.isEmpty())
        ready.append(caps.media.first());
    return ready;
}

// Seconds on the printer's own clock, which starts at 1 because IPP does not allow an up-time of
// 0. The same second as the start gives 1, 59 seconds later gives 60, and a time before the start
// is raised to 1. The change times and printer-up-time all use it, so a client can compare them
// with each other.
int upSeconds(const QDateTime &started, const QDateTime &when)
{
    return static_cast<int>(std::max<qint64>(1, started.secsTo(when) + 1));
}

// Prefers the printer's own ID. Otherwise the make is the text before the first space and the
// model the rest: "Acme Laser 400" gives MFG:Acme;MDL:Laser 400, while "Acme" alone gives the
// model "Printer".
QByteArray deviceId(const PrinterCapabilities &caps, const QList<QByteArray> &formats)
{
    if (!caps.deviceId.isEmpty())
        return caps.deviceId;
    // Made from the make and model when the printer gives none.
    const qsizetype space = caps.makeAndModel.indexOf(' ');
    QByteArray make = space < 0 ? caps.makeAndModel : caps.makeAndModel.left(space);
    QByteArray model = space < 0 ? QByteArray() : caps.makeAndModel.mid(space + 1);
    if (make.isEmpty())
        make = "Unknown";
    if (model.isEmpty())
        model = "Printer";
    QByteArray commands;
    for (const QByteArray &format : formats) {
        // application/octet-stream has no command word; it comes out empty and is skipped below.
        const QByteArray word = format == "image/pwg-raster" ? "PWGRaster"
            : format == "image/urf"                          ? "URF"
            : format == "image/jpeg"                          ? "JPEG"
            : format == "application/pdf"                     ? "PDF"
                                                              : QByteArray();
        if (!word.isEmpty())
            commands += (commands.isEmpty() ? "" : ",") + word;
    }
    // Reached when no converted format is offered, for example without a driver.
    if (commands.isEmpty())
        commands = "RAW";
    // A semicolon ends a field in a device ID, so one inside the make or model would cut the value
    // short; it becomes a space.
    return "MFG:" + make.replace(';', ' ') + ";MDL:" + model.replace(';', ' ') + ";CMD:" + commands + ";";
}

} // namespace

// Converted formats need both a driver and an entry in the queue's documentFormats. With a driver
// and PDF and URF listed, the result is image/urf, application/pdf, application/octet-stream;
// without a driver only the last. The list is never empty.
QList<QByteArray> IppPrinterDescription::offeredFormats(const PrinterCapabilities &caps)
{
    QList<QByteArray> formats;
    if (caps.hasDriver) {
        for (const QByteArray &format : ConvertedFormats)
            if (caps.documentFormats.contains(format))
                formats.append(format);
    }
    formats.append(OwnBytes);
    return formats;
}

// These are the operations clients are told of in operations-supported, so an entry belongs here
// only if IppPrinter answers it. The list is built once, and the returned reference stays valid
// until the program ends.
const QList<IppOperation> &IppPrinterDescription::operations()
{
    static const QList<IppOperation> all = {
        IppOperation::PrintJob,       IppOperation::ValidateJob,          IppOperation::CreateJob,
        IppOperation::SendDocument,   IppOperation::CancelJob,            IppOperation::GetJobAttributes,
        IppOperation::GetJobs,        IppOperation::GetPrinterAttributes, IppOperation::CancelMyJobs,
        IppOperation::CloseJob,       IppOperation::IdentifyPrinter,
    };
    return all;
}

// IPP has no state for "unknown", so it is reported as idle; ippReasons adds a warning in that
// case, which lets a client tell the two apart. The two results should be sent for the same
// PrinterState.
IppPrinterState IppPrinterDescription::ippState(const PrinterState &state)
{
    switch (state.activity) {
    case PrinterState::Activity::Printing:
        return IppPrinterState::Processing;
    case PrinterState::Activity::Stopped:
        return IppPrinterState::Stopped;
    case PrinterState::Activity::Idle:
    case PrinterState::Activity::Unknown:
        break;
    }
    return IppPrinterState::Idle;
}

// Starts from the spooler's reasons and adds what the activity and the accepting flag imply,
// without repeating a word already there. An unknown state that does not accept jobs and has no
// reasons gives other-warning, paused.
QList<QByteArray> IppPrinterDescription::ippReasons(const PrinterState &state)
{
    QList<QByteArray> reasons = state.reasons;
    if (state.activity == PrinterState::Activity::Unknown && !reasons.contains("other-warning"))
        reasons.append("other-warning");
    if (!state.accepting && !reasons.contains("paused"))
        reasons.append("paused");
    // Has to come last: "none" means there is no reason, so it may be added only once the checks
    // above have added nothing.
    if (reasons.isEmpty())
        reasons.append("none");
    return reasons;
}

// Gives one comma-separated string, which attributes() splits again into keywords. A colour
// printer with long-edge duplex and resolutions 600 and 300 gives V1.4,CP1,SRGB24,DM1,RS300-600.
QByteArray IppPrinterDescription::urfKeywords(const PrinterCapabilities &caps)
{
    if (!caps.urfSupported.isEmpty())
        return caps.urfSupported.join(',');
    // Made from the capabilities when the queue lists none.
    QList<QByteArray> words{"V1.4", "CP1", caps.color ? "SRGB24" : "W8"};
    if (caps.sides.contains("two-sided-long-edge"))
        words.append("DM1");
    QByteArray rs = "RS";
    // Sorted in a copy, because the RS word lists resolutions upwards while the order in caps
    // decides the default resolution.
    QList<int> sorted = caps.resolutions;
    std::sort(sorted.begin(), sorted.end());
    // "RS" itself is two characters, so a longer string already holds a number and needs a dash
    // before the next one. Without resolutions the word stays at two characters and is left out.
    for (int dpi : sorted)
        rs += (rs.size() > 2 ? "-" : "") + QByteArray::number(dpi);
    if (rs.size() > 2)
        words.append(rs);
    return words.join(',');
}

// A request that names nothing means everything. Group names such as "all" or "job-template" are
// kept as they are, since attributes() is what gives them their meaning.
QSet<QByteArray> IppPrinterDescription::expandRequested(const QList<QByteArray> &requested)
{
    QSet<QByteArray> wanted;
    if (requested.isEmpty())
        wanted.insert("all");
    for (const QByteArray &name : requested)
        wanted.insert(name);
    return wanted;
}

// Names in wanted that match nothing are passed over without a word, so a caller that must report
// unknown names has to find them itself.
IppGroup IppPrinterDescription::attributes(const IppPrinterFacts &facts, const QSet<QByteArray> &wanted)
{
    IppGroup group;
    group.tag = IppTag::PrinterGroup;
    const bool all = wanted.contains("all");
    const bool description = all || wanted.contains("printer-description");
    const bool templates = all || wanted.contains("job-template");
    // kind: 'd' printer description, 't' job template (…-default, -supported, -ready)
    const auto add = [&](const char *name, char kind, std::function<std::vector<IppValue>()> make) {
        // make runs here at once and only for a wanted attribute, so unrequested values cost
        // nothing and the lambdas may capture locals by reference.
        if (wanted.contains(name) || (kind == 'd' && description) || (kind == 't' && templates))
            group.add(name, make());
    };
    const auto one = [](IppValue v) { return std::vector<IppValue>{std::move(v)}; };

    const PrinterCapabilities &caps = facts.capabilities;
    const QList<QByteArray> formats = offeredFormats(caps);
    // Also false when the queue lists PWG raster but has no driver, which drops the pwg-raster
    // attributes further down.
    const bool raster = formats.contains("image/pwg-raster");
    // Read once, so that printer-current-time and printer-up-time in one answer speak of the same
    // moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray name = facts.printerName;

    add("charset-configured", 'd', [&] { return one(IppValue::string(IppTag::Charset, "utf-8")); });
    add("charset-supported", 'd', [&] { return one(IppValue::string(IppTag::Charset, "utf-8")); });
    add("color-supported", 'd', [&] { return one(IppValue::boolean(caps.color)); });
    add("compression-supported", 'd', [&] { return keywords({"deflate", "gzip", "none"}); });
    add("copies-default", 't', [&] { return one(IppValue::integer(1)); });
    // The upper bound is held at 1 or more, as a maxCopies of 0 would otherwise give the reversed
    // range 1 to 0.
    add("copies-supported", 't', [&] { return one(IppValue::range(1, std::max(1, caps.maxCopies))); });
    add("document-format-default", 'd', [&] { return one(IppValue::mimeType(OwnBytes)); });
    add("document-format-supported", 'd', [&] {
        std::vector<IppValue> out;
        for (const QByteArray &f : formats)
            out.push_back(IppValue::mimeType(f));
        return out;
    });
    add("feed-orientation-default", 't', [&] { return one(IppValue::keyword("short-edge-first")); });
    add("feed-orientation-supported", 't', [&] { return keywords({"short-edge-first"}); });
    // In IPP's finishings enum 3 is "none", here both the default and the only choice.
    add("finishings-default", 't', [&] { return one(IppValue::enumeration(3)); });
    add("finishings-supported", 't', [&] { return one(IppValue::enumeration(3)); });
    add("generated-natural-language-supported", 'd',
        [&] { return one(IppValue::string(IppTag::NaturalLanguage, "en")); });
    add("identify-actions-default", 'd', [&] { return keywords({"display"}); });
    add("identify-actions-supported", 'd', [&] { return keywords({"display"}); });
    add("ipp-features-supported", 'd', [&] { return keywords({"ipp-everywhere"}); });
    add("ipp-versions-supported", 'd', [&] { return keywords({"1.1", "2.0"}); });
    // Tells the client that the attribute is known but has no default.
    add("job-account-id-default", 't', [&] { return one(IppValue::outOfBand(IppTag::NoValue)); });
    add("job-account-id-supported", 'd', [&] { return one(IppValue::boolean(false)); });
    add("job-accounting-user-id-supported", 'd', [&] { return one(IppValue::boolean(false)); });
    // Clients read this to learn what they may send with a job, so it should change together with
    // what checkJobTemplate accepts.
    add("job-creation-attributes-supported", 'd', [&] {
        return keywords({"copies", "ipp-attribute-fidelity", "job-name", "media", "media-col",
                         "print-color-mode", "print-quality", "printer-resolution", "sides"});
    });
    add("job-ids-supported", 'd', [&] { return one(IppValue::boolean(true)); });
    add("job-priority-default", 't', [&] { return one(IppValue::integer(50)); });
    // This is the number of priority levels, not a priority: with one level, all jobs rank alike,
    // whatever value from 1 to 100 they carry.
    add("job-priority-supported", 't', [&] { return one(IppValue::integer(1)); });
    add("job-sheets-default", 't', [&] { return one(IppValue::keyword("none")); });
    add("job-sheets-supported", 't', [&] { return keywords({"none"}); });
    add("media-bottom-margin-supported", 't', [&] { return margins(caps.media, &MediaSize::bottom); });
    add("media-left-margin-supported", 't', [&] { return margins(caps.media, &MediaSize::left); });
    add("media-right-margin-supported", 't', [&] { return margins(caps.media, &MediaSize::right); });
    add("media-top-margin-supported", 't', [&] { return margins(caps.media, &MediaSize::top); });
    // The fallbacks are the same words that media-source-supported and media-type-supported fall
    // back to, so the default is always among the supported values.
    const QByteArray source = caps.mediaSources.isEmpty() ? QByteArray("auto") : caps.mediaSources.first();
    const QByteArray type = caps.mediaTypes.isEmpty() ? QByteArray("stationery") : caps.mediaTypes.first();
    // Goes round add() on purpose: the database can be large, and IPP has it sent only when asked
    // for by name, so neither "all" nor "job-template" brings it.
    if (wanted.contains("media-col-database")) {
        std::vector<IppValue> database;
        // Source and type are left empty, so an entry describes a size without tying it to one
        // tray or paper type.
        for (const MediaSize &m : caps.media)
            database.push_back(mediaColValue(m, {}, {}));
        if (database.empty())
            database.push_back(IppValue::outOfBand(IppTag::NoValue));
        group.add("media-col-database", std::move(database));
    }
    add("media-col-default", 't', [&] {
        return one(caps.media.isEmpty() ? IppValue::outOfBand(IppTag::NoValue)
                                        : mediaColValue(caps.media.first(), source, type));
    });
    // Each ready size is paired with the first source and type; the entries do not tell which tray
    // holds which size.
    add("media-col-ready", 't', [&] {
        std::vector<IppValue> out;
        for (const MediaSize &m : readyMedia(caps))
            out.push_back(mediaColValue(m, source, type));
        if (out.empty())
            out.push_back(IppValue::outOfBand(IppTag::NoValue));
        return out;
    });
    // Must name the members that mediaColValue writes, the two optional ones included.
    add("media-col-supported", 't', [&] {
        return keywords({"media-bottom-margin", "media-left-margin", "media-right-margin", "media-size",
                         "media-size-name", "media-source", "media-top-margin", "media-type"});
    });
    add("media-default", 't', [&] {
        return one(caps.media.isEmpty() ? IppValue::outOfBand(IppTag::NoValue)
                                        : IppValue::keyword(caps.media.first().name));
    });
    add("media-ready", 't', [&] {
        std::vector<IppValue> out;
        for (const MediaSize &m : readyMedia(caps))
            out.push_back(IppValue::keyword(m.name));
        if (out.empty())
            out.push_back(IppValue::outOfBand(IppTag::NoValue));
        return out;
    });
    add("media-size-supported", 't', [&] {
        std::vector<IppValue> out;
        for (const MediaSize &m : caps.media)
            out.push_back(mediaSizeValue(m));
        if (out.empty())
            out.push_back(IppValue::outOfBand(IppTag::NoValue));
        return out;
    });
    add("media-source-supported", 't', [&] {
        return caps.mediaSources.isEmpty() ? keywords({"auto"}) : keywords(caps.mediaSources);
    });
    add("media-supported", 't', [&] {
        std::vector<IppValue> out;
        for (const MediaSize &m : caps.media)
            out.push_back(IppValue::keyword(m.name));
        if (out.empty())
            out.push_back(IppValue::outOfBand(IppTag::NoValue));
        return out;
    });
    add("media-type-supported", 't', [&] {
        return caps.mediaTypes.isEmpty() ? keywords({"stationery"}) : keywords(caps.mediaTypes);
    });
    add("multiple-document-handling-supported", 't',
        [&] { return keywords({"separate-documents-uncollated-copies"}); });
    add("multiple-document-jobs-supported", 'd', [&] { return one(IppValue::boolean(false)); });
    // Taken from the constant, so a wait changed through setDocumentWaitForTests does not show
    // here.
    add("multiple-operation-time-out", 'd',
        [&] { return one(IppValue::integer(static_cast<std::int32_t>(IppPrinter::DocumentWait.count()))); });
    add("multiple-operation-time-out-action", 'd', [&] { return one(IppValue::keyword("abort-job")); });
    add("natural-language-configured", 'd', [&] { return one(IppValue::string(IppTag::NaturalLanguage, "en")); });
    add("number-up-default", 't', [&] { return one(IppValue::integer(1)); });
    add("number-up-supported", 't', [&] { return one(IppValue::integer(1)); });
    // The enumerator's own number is sent, so IppOperation must carry the protocol's operation
    // codes.
    add("operations-supported", 'd', [&] {
        std::vector<IppValue> out;
        for (IppOperation op : operations())
            out.push_back(IppValue::enumeration(static_cast<std::int32_t>(op)));
        return out;
    });
    add("orientation-requested-default", 't', [&] { return one(IppValue::enumeration(3)); });
    // Portrait, landscape, reverse landscape and reverse portrait in IPP's numbering; the default
    // above, 3, is portrait.
    add("orientation-requested-supported", 't', [&] {
        return std::vector<IppValue>{IppValue::enumeration(3), IppValue::enumeration(4),
                                     IppValue::enumeration(5), IppValue::enumeration(6)};
    });
    add("output-bin-default", 't', [&] { return one(IppValue::keyword("face-down")); });
    add("output-bin-supported", 't', [&] { return keywords({"face-down"}); });
    add("overrides-supported", 'd', [&] { return keywords({"document-numbers", "pages"}); });
    // Page ranges are offered only along with PDF, and so only with a driver.
    add("page-ranges-supported", 't', [&] { return one(IppValue::boolean(formats.contains("application/pdf"))); });
    add("pages-per-minute", 'd', [&] { return one(IppValue::integer(1)); });
    // IPP wants this attribute only from printers that can print in colour.
    if (caps.color)
        add("pages-per-minute-color", 'd', [&] { return one(IppValue::integer(1)); });
    add("pdl-override-supported", 'd', [&] { return one(IppValue::keyword("attempted")); });
    add("preferred-attributes-supported", 'd', [&] { return one(IppValue::boolean(false)); });
    // Never empty, which the call to first() below relies on. The first mode is the default.
    const QList<QByteArray> colorModes =
        caps.colorModes.isEmpty() ? QList<QByteArray>{caps.color ? "color" : "monochrome"} : caps.colorModes;
    add("print-color-mode-default", 't', [&] { return one(IppValue::keyword(colorModes.first())); });
    add("print-color-mode-supported", 't', [&] { return keywords(colorModes); });
    add("print-content-optimize-default", 't', [&] { return one(IppValue::keyword("auto")); });
    add("print-content-optimize-supported", 't', [&] { return keywords({"auto"}); });
    add("print-quality-default", 't', [&] { return one(IppValue::enumeration(4)); });
    // Draft, normal and high in IPP's numbering; the default above, 4, is normal.
    add("print-quality-supported", 't', [&] {
        return std::vector<IppValue>{IppValue::enumeration(3), IppValue::enumeration(4), IppValue::enumeration(5)};
    });
    add("print-rendering-intent-default", 't', [&] { return one(IppValue::keyword("auto")); });
    add("print-rendering-intent-supported", 't', [&] { return keywords({"auto"}); });
    add("printer-config-change-date-time", 'd', [&] { return one(IppValue::dateTime(facts.configChanged)); });
    add("printer-config-change-time", 'd',
        [&] { return one(IppValue::integer(upSeconds(facts.started, facts.configChanged))); });
    add("printer-current-time", 'd', [&] { return one(IppValue::dateTime(now)); });
    add("printer-device-id", 'd', [&] { return one(IppValue::text(deviceId(caps, formats))); });
    add("printer-geo-location", 'd', [&] { return one(IppValue::outOfBand(IppTag::Unknown)); });
    add("printer-get-attributes-supported", 'd', [&] { return keywords({"document-format"}); });
    // chopped(1) takes off the last character of pageUri, so pageUri must not be empty and must
    // end in the slash that the icon's path brings again.
    add("printer-icons", 'd', [&] {
        std::vector<IppValue> out;
        for (const QByteArray &path : PrinterIcons::paths())
            out.push_back(IppValue::uri(facts.pageUri.chopped(1) + path));
        return out;
    });
    add("printer-info", 'd', [&] { return one(IppValue::text(name)); });
    add("printer-is-accepting-jobs", 'd', [&] { return one(IppValue::boolean(facts.state.accepting)); });
    add("printer-location", 'd', [&] { return one(IppValue::text(caps.location)); });
    add("printer-make-and-model", 'd', [&] {
        return one(IppValue::text(caps.makeAndModel.isEmpty() ? QByteArray("Unknown") : caps.makeAndModel));
    });
    add("printer-more-info", 'd', [&] { return one(IppValue::uri(facts.pageUri)); });
    add("printer-name", 'd', [&] { return one(IppValue::name(name)); });
    add("printer-organization", 'd', [&] { return one(IppValue::text("")); });
    add("printer-organizational-unit", 'd', [&] { return one(IppValue::text("")); });
    // Never empty, so front() below is valid. The default is the first resolution in the queue's
    // order, not the lowest: 600, 300 makes 600 the default. The PWG raster attribute uses the
    // same list, so the two agree.
    const QList<int> resolutions = caps.resolutions.isEmpty() ? QList<int>{300} : caps.resolutions;
    add("printer-resolution-default", 't', [&] { return one(IppValue::resolution(resolutions.front(), resolutions.front())); });
    add("printer-resolution-supported", 't', [&] {
        std::vector<IppValue> out;
        for (int dpi : resolutions)
            out.push_back(IppValue::resolution(dpi, dpi));
        return out;
    });
    add("printer-state", 'd', [&] { return one(IppValue::enumeration(static_cast<std::int32_t>(ippState(facts.state)))); });
    add("printer-state-change-date-time", 'd', [&] { return one(IppValue::dateTime(facts.stateChanged)); });
    add("printer-state-change-time", 'd',
        [&] { return one(IppValue::integer(upSeconds(facts.started, facts.stateChanged))); });
    add("printer-state-message", 'd', [&] { return one(IppValue::text(facts.state.message)); });
    add("printer-state-reasons", 'd', [&] { return keywords(ippReasons(facts.state)); });
    // The spooler tells nothing of supplies: one entry whose level is
    // unknown (-2), as the printer MIB writes it.
    add("printer-supply", 'd', [&] {
        return one(IppValue::octets("index=1;class=unknown;type=other;unit=percent;maxcapacity=100;level=-2;"));
    });
    add("printer-supply-description", 'd', [&] { return one(IppValue::text("Supplies")); });
    add("printer-supply-info-uri", 'd', [&] { return one(IppValue::uri(facts.pageUri)); });
    add("printer-up-time", 'd', [&] { return one(IppValue::integer(upSeconds(facts.started, now))); });
    add("printer-uri-supported", 'd', [&] { return one(IppValue::uri(facts.uri)); });
    // The attribute has URI syntax, so facts.uuid must already be in the urn:uuid: form.
    add("printer-uuid", 'd', [&] { return one(IppValue::uri(facts.uuid)); });
    // These describe a format, so they are sent only if that format is offered; otherwise a client
    // could take it as usable.
    if (raster) {
        add("pwg-raster-document-resolution-supported", 'd', [&] {
            std::vector<IppValue> out;
            for (int dpi : resolutions)
                out.push_back(IppValue::resolution(dpi, dpi));
            return out;
        });
        add("pwg-raster-document-sheet-back", 'd', [&] { return one(IppValue::keyword("normal")); });
        // When the queue names no raster types, one 8-bit type is given to match the colour
        // ability.
        add("pwg-raster-document-type-supported", 'd', [&] {
            return caps.rasterTypes.isEmpty() ? keywords({caps.color ? "srgb_8" : "sgray_8"})
                                              : keywords(caps.rasterTypes);
        });
    }
    add("queued-job-count", 'd', [&] { return one(IppValue::integer(facts.queuedJobs)); });
    add("reference-uri-schemes-supported", 'd', [&] { return one(IppValue::string(IppTag::UriScheme, "http")); });
    // The first entry is the default, so the order of caps.sides decides whether jobs without a
    // choice are printed on both sides.
    add("sides-default", 't', [&] {
        return one(IppValue::keyword(caps.sides.isEmpty() ? QByteArray("one-sided") : caps.sides.first()));
    });
    add("sides-supported", 't', [&] { return caps.sides.isEmpty() ? keywords({"one-sided"}) : keywords(caps.sides); });
    // Each URF word goes out as a keyword of its own: V1.4,CP1,W8 becomes three values. A comma
    // inside an entry of caps.urfSupported would split that entry as well.
    if (formats.contains("image/urf"))
        add("urf-supported", 'd', [&] {
            std::vector<IppValue> out;
            for (const QByteArray &w : urfKeywords(caps).split(','))
                out.push_back(IppValue::keyword(w));
            return out;
        });
    add("uri-authentication-supported", 'd', [&] { return keywords({"none"}); });
    add("uri-security-supported", 'd', [&] { return keywords({"none"}); });
    add("which-jobs-supported", 'd', [&] { return keywords({"completed", "not-completed", "all"}); });
    return group;
}
