// The IPP encoding: what libcups writes reads back here and writes out the
// same bytes; what is written here libcups reads as meant; every cut of a
// message asks for more, and broken or oversized ones are refused.

#include "ipp/IppReader.h"
#include "ipp/IppWriter.h"

#include <cups/ipp.h>

#include <QTest>

#include <cstring>

namespace {

// Stands in for a file or socket when libcups does the reading or writing. Writing appends to
// bytes and leaves readAt alone; reading takes bytes from readAt on and moves it forward.
struct Buffer
{
    QByteArray bytes;
    qsizetype readAt = 0;
};

// The write callback for ippWriteIO; context is the Buffer that cupsEncode passes in. Reporting
// the full count tells libcups that there was no short write to retry.
ssize_t writeToBuffer(void *context, ipp_uchar_t *data, size_t count)
{
    static_cast<Buffer *>(context)->bytes.append(reinterpret_cast<const char *>(data),
                                                 static_cast<qsizetype>(count));
    return static_cast<ssize_t>(count);
}

// The read callback for ippReadIO. It hands out at most what is left: with 5 bytes left and 8
// asked for, it copies 5, and the next call returns 0. That 0 is how libcups learns that the input
// has ended.
ssize_t readFromBuffer(void *context, ipp_uchar_t *data, size_t count)
{
    auto *buffer = static_cast<Buffer *>(context);
    const qsizetype left = buffer->bytes.size() - buffer->readAt;
    const qsizetype n = std::min<qsizetype>(left, static_cast<qsizetype>(count));
    std::memcpy(data, buffer->bytes.constData() + buffer->readAt, static_cast<size_t>(n));
    buffer->readAt += n;
    return static_cast<ssize_t>(n);
}

// Has libcups encode a message and returns the bytes, or an empty array when it does not get to
// the end. The blocking flag of 1 makes a single call run through the whole message.
QByteArray cupsEncode(ipp_t *ipp)
{
    Buffer buffer;
    // ippWriteIO carries on from the state the message is in. One that was just read stands at
    // IPP_STATE_DATA and would write nothing, so the state goes back to the start first.
    ippSetState(ipp, IPP_STATE_IDLE);
    if (ippWriteIO(&buffer, writeToBuffer, 1, nullptr, ipp) != IPP_STATE_DATA)
        return {};
    return buffer.bytes;
}

// Lets unique_ptr free a message through ippDelete, which also frees its attributes. A test that
// returns early from a failed check then leaks nothing.
struct IppDeleter
{
    void operator()(ipp_t *ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// The reverse of cupsEncode. A null result means that libcups stopped before the end-of-attributes
// tag, either on an error or because the bytes ran out.
IppPtr cupsDecode(const QByteArray &bytes)
{
    Buffer buffer{bytes, 0};
    IppPtr ipp(ippNew());
    if (ippReadIO(&buffer, readFromBuffer, 1, nullptr, ipp.get()) != IPP_STATE_DATA)
        return nullptr;
    return ipp;
}

// A request as a phone sends it, with one of each kind of value and a
// collection inside a collection.
IppPtr cupsRichRequest()
{
    IppPtr ipp(ippNewRequest(IPP_OP_PRINT_JOB));
    ippSetRequestId(ipp.get(), 4242);
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "en");
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://host:9100/ipp/print");
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "anna");
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", "de", "Fotos für Oma");
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/urf");
    ippAddBoolean(ipp.get(), IPP_TAG_OPERATION, "ipp-attribute-fidelity", 0);
    const char *const keywords[] = {"printer-state", "media-col-database", "all"};
    // Three values under one name: the second and third go out with an empty name, which is how
    // IPP marks further values of the same attribute.
    ippAddStrings(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, keywords);
    ippAddInteger(ipp.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
    ippAddInteger(ipp.get(), IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", 5);
    // The two directions differ, so a reader that swaps them is found out.
    ippAddResolution(ipp.get(), IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 600, 300);
    ippAddRange(ipp.get(), IPP_TAG_JOB, "page-ranges", 1, 4);
    // Members of a collection belong to no group, hence IPP_TAG_ZERO. The inner collection is
    // filled before it is added to media, and media before it is added to the request.
    ipp_t *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 21000);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 29700);
    ipp_t *media = ippNew();
    ippAddCollection(media, IPP_TAG_ZERO, "media-size", size);
    ippAddString(media, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main");
    const int margins[] = {0, 423};
    ippAddIntegers(media, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-margin", 2, margins);
    ippAddCollection(ipp.get(), IPP_TAG_JOB, "media-col", media);
    // ippAddCollection takes a reference of its own, so these calls give up just the ones from
    // ippNew. The collections live on until the request is deleted.
    ippDelete(size);
    ippDelete(media);
    // The value starts with a zero byte, so its length of 3 has to be given; counted as a C string
    // it would be empty.
    ippAddOctetString(ipp.get(), IPP_TAG_JOB, "job-password", "\0\1\2", 3);
    ippAddOutOfBand(ipp.get(), IPP_TAG_JOB, IPP_TAG_NOVALUE, "job-account-id");
    ipp_attribute_t *when = ippAddDate(ipp.get(), IPP_TAG_JOB, "job-hold-until-time", ippTimeToDate(1766000000));
    (void)when;
    return ipp;
}

// The counterpart of cupsRichRequest, built with our own types: several values under one name,
// text outside ASCII, a collection within a collection and an out-of-band value.
// ownBytesAreWhatCupsReads looks these up by name, so a change here needs one there.
IppMessage ownRichResponse()
{
    IppMessage message;
    message.code = static_cast<std::uint16_t>(IppStatus::Ok);
    message.requestId = 7;
    IppGroup &operation = message.addGroup(IppTag::OperationGroup);
    operation.add("attributes-charset", IppValue::string(IppTag::Charset, "utf-8"));
    operation.add("attributes-natural-language", IppValue::string(IppTag::NaturalLanguage, "en"));
    IppGroup &printer = message.addGroup(IppTag::PrinterGroup);
    printer.add("printer-name", IppValue::name("Küche"));
    printer.add("printer-state", IppValue::enumeration(3));
    printer.add("document-format-supported",
                {IppValue::mimeType("image/pwg-raster"), IppValue::mimeType("image/urf")});
    printer.add("printer-is-accepting-jobs", IppValue::boolean(true));
    printer.add("copies-supported", IppValue::range(1, 99));
    printer.add("printer-resolution-supported",
                {IppValue::resolution(300, 300), IppValue::resolution(600, 600)});
    // The 600 milliseconds go into the deciseconds of an IPP dateTime. ippDateToTime leaves them
    // out, which is why the check on the libcups side compares with the whole second.
    printer.add("printer-current-time",
                IppValue::dateTime(QDateTime(QDate(2026, 12, 18), QTime(3, 4, 5, 600), Qt::UTC)));
    std::vector<IppAttribute> size{{"x-dimension", IppValue::integer(21000)},
                                   {"y-dimension", IppValue::integer(29700)}};
    std::vector<IppAttribute> media{{"media-size", IppValue::collection(size)},
                                    {"media-bottom-margin", IppValue::integer(423)}};
    // The same collection twice makes the second one a nameless further value, so the reader has
    // to find where the first ends, nested collection included.
    printer.add("media-col-database",
                {IppValue::collection(media), IppValue::collection(media)});
    printer.add("printer-geo-location", IppValue::outOfBand(IppTag::Unknown));
    return message;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is no test of its
// own: it fills the table of rows for the slot it is named after, which then runs once for each
// row.
class TestIpp : public QObject
{
    Q_OBJECT
private slots:
    void cupsBytesReadAndWrittenBackTheSame();
    void ownBytesAreWhatCupsReads();
    void documentFollowsTheAttributes();
    void everyCutAsksForMore();
    void brokenMessagesAreRefused_data();
    void brokenMessagesAreRefused();
    void limitsHold_data();
    void limitsHold();
};

void TestIpp::cupsBytesReadAndWrittenBackTheSame()
{
    IppPtr request = cupsRichRequest();
    const QByteArray bytes = cupsEncode(request.get());
    QVERIFY(!bytes.isEmpty());

    const IppReader::Result read = IppReader::read(bytes);
    QCOMPARE(read.status, IppReader::Status::Complete);
    // The end-of-attributes tag counts as consumed, so with no document behind it the whole input
    // is used up.
    QCOMPARE(read.consumed, bytes.size());
    QCOMPARE(IppWriter::write(read.message), bytes);

    // And the values mean what libcups put in.
    const IppMessage &m = read.message;
    QCOMPARE(m.code, static_cast<std::uint16_t>(IppOperation::PrintJob));
    QCOMPARE(m.requestId, 4242);
    QCOMPARE(m.find(IppTag::OperationGroup, "job-name")->first().toString(), QByteArray("Fotos für Oma"));
    QCOMPARE(m.find(IppTag::OperationGroup, "requested-attributes")->values.size(), 3u);
    QCOMPARE(m.find(IppTag::OperationGroup, "ipp-attribute-fidelity")->first().toBoolean(), false);
    QCOMPARE(m.find(IppTag::JobGroup, "copies")->first().toInteger(), 2);
    const IppValue &resolution = m.find(IppTag::JobGroup, "printer-resolution")->first();
    QCOMPARE(resolution.resolutionX(), 600);
    QCOMPARE(resolution.resolutionY(), 300);
    // 3 is the IPP value for dots per inch, which libcups calls IPP_RES_PER_INCH.
    QCOMPARE(resolution.resolutionUnits(), 3);
    QCOMPARE(m.find(IppTag::JobGroup, "page-ranges")->first().rangeUpper(), 4);
    const IppValue &media = m.find(IppTag::JobGroup, "media-col")->first();
    QVERIFY(media.isCollection());
    const IppAttribute *size = findMember(media, "media-size");
    QVERIFY(size);
    QCOMPARE(findMember(size->first(), "y-dimension")->first().toInteger(), 29700);
    QCOMPARE(findMember(media, "media-top-margin")->values.size(), 2u);
    QCOMPARE(m.find(IppTag::JobGroup, "job-account-id")->tag(), IppTag::NoValue);
}

void TestIpp::ownBytesAreWhatCupsReads()
{
    const IppMessage message = ownRichResponse();
    const QByteArray bytes = IppWriter::write(message);
    IppPtr ipp = cupsDecode(bytes);
    QVERIFY(ipp);
    QCOMPARE(int(ippGetStatusCode(ipp.get())), int(IPP_STATUS_OK));
    QCOMPARE(ippGetRequestId(ipp.get()), 7);

    ipp_attribute_t *name = ippFindAttribute(ipp.get(), "printer-name", IPP_TAG_NAME);
    QVERIFY(name);
    QCOMPARE(QByteArray(ippGetString(name, 0, nullptr)), QByteArray("Küche"));
    ipp_attribute_t *formats = ippFindAttribute(ipp.get(), "document-format-supported", IPP_TAG_MIMETYPE);
    QCOMPARE(ippGetCount(formats), 2);
    QCOMPARE(QByteArray(ippGetString(formats, 1, nullptr)), QByteArray("image/urf"));
    int upper = 0;
    // ippGetRange returns the lower bound and stores the upper one through the pointer, so upper
    // has its value only after this line.
    QCOMPARE(ippGetRange(ippFindAttribute(ipp.get(), "copies-supported", IPP_TAG_RANGE), 0, &upper), 1);
    QCOMPARE(upper, 99);
    ipp_res_t units;
    int y = 0;
    // Index 1 is the second resolution, 600 by 600; taking the first by mistake would give 300.
    QCOMPARE(ippGetResolution(ippFindAttribute(ipp.get(), "printer-resolution-supported", IPP_TAG_RESOLUTION),
                              1, &y, &units),
             600);
    QCOMPARE(ippDateToTime(ippGetDate(ippFindAttribute(ipp.get(), "printer-current-time", IPP_TAG_DATE), 0)),
             QDateTime(QDate(2026, 12, 18), QTime(3, 4, 5), Qt::UTC).toSecsSinceEpoch());
    ipp_attribute_t *database = ippFindAttribute(ipp.get(), "media-col-database", IPP_TAG_BEGIN_COLLECTION);
    QCOMPARE(ippGetCount(database), 2);
    ipp_t *media = ippGetCollection(database, 1);
    ipp_attribute_t *size = ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION);
    QCOMPARE(ippGetInteger(ippFindAttribute(ippGetCollection(size, 0), "x-dimension", IPP_TAG_INTEGER), 0), 21000);
    QVERIFY(ippFindAttribute(ipp.get(), "printer-geo-location", IPP_TAG_UNKNOWN));

    // libcups writes the same bytes back.
    QCOMPARE(cupsEncode(ipp.get()), bytes);
}

void TestIpp::documentFollowsTheAttributes()
{
    IppPtr request = cupsRichRequest();
    const QByteArray attributes = cupsEncode(request.get());
    // The length covers the zero bytes: 4 binary bytes, 15 of text and the literal's closing zero
    // make 20. The first byte equals the end-of-attributes tag, so a reader that ran past the real
    // end would report a larger consumed.
    const QByteArray document("\x03\x00\x00\x00 not IPP at all", 20);
    const IppReader::Result read = IppReader::read(attributes + document);
    QCOMPARE(read.status, IppReader::Status::Complete);
    QCOMPARE(read.consumed, attributes.size());
}

void TestIpp::everyCutAsksForMore()
{
    const QByteArray whole = cupsEncode(cupsRichRequest().get());
    // Starts with no bytes at all and stops one short of the whole, since the full message would
    // be complete. Cuts thus fall inside lengths, names, values and both levels of collection.
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        const IppReader::Result read = IppReader::read(QByteArrayView(whole).first(cut));
        if (read.status != IppReader::Status::NeedMore)
            QFAIL(qPrintable(QStringLiteral("cut at %1 of %2: %3").arg(cut).arg(whole.size())
                                 .arg(QString::fromUtf8(read.problem))));
    }
}

namespace {
// The fixed 8 bytes before the first group: version 2.0, the code with its high byte first, and
// request id 1. The lengths are given because the literals contain zero bytes.
QByteArray header(quint16 code = 0x000B)
{
    QByteArray bytes("\x02\x00", 2);
    bytes.append(char(code >> 8)).append(char(code & 0xFF));
    bytes.append(QByteArray("\x00\x00\x00\x01", 4));
    return bytes;
}

// One attribute value as it is sent: tag, two-byte name length, name, two-byte value length,
// value. value(0x44, "a", "b") gives 44 00 01 61 00 01 62. An empty name makes a further value or
// a part of a collection. Nothing is checked here, so the rows can build what a reader must
// refuse.
QByteArray value(quint8 tag, QByteArrayView name, QByteArrayView bytes)
{
    QByteArray out;
    out.append(char(tag));
    out.append(char(name.size() >> 8)).append(char(name.size() & 0xFF));
    out.append(name.data(), name.size());
    out.append(char(bytes.size() >> 8)).append(char(bytes.size() & 0xFF));
    out.append(bytes.data(), bytes.size());
    return out;
}

const QByteArray End("\x03", 1);
} // namespace

void TestIpp::brokenMessagesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A header and the operation group's tag, so that a row starting with op fails on its value
    // and not on a missing group.
    const QByteArray op = header() + QByteArray("\x01", 1);
    QTest::newRow("value before any group") << header() + value(0x44, "a", "b") + End;
    QTest::newRow("additional value first") << op + value(0x44, "", "b") + End;
    QTest::newRow("group tag zero") << header() + QByteArray("\x00", 1) + End;
    QTest::newRow("integer of 3 bytes") << op + value(0x21, "copies", QByteArray(3, 'x')) + End;
    QTest::newRow("boolean of 2") << op + value(0x22, "b", QByteArray("\x01\x00", 2)) + End;
    QTest::newRow("boolean not 0 or 1") << op + value(0x22, "b", QByteArray("\x07", 1)) + End;
    QTest::newRow("resolution of 8") << op + value(0x32, "r", QByteArray(8, 'x')) + End;
    QTest::newRow("date of 10") << op + value(0x31, "d", QByteArray(10, 'x')) + End;
    // A value with a language holds a two-byte length, the language, another two-byte length and
    // the text. Here the language claims 9 bytes in a value of 7. The literal is split because the
    // e of "en" would otherwise be read as part of the hex escape.
    QTest::newRow("language longer than value")
        << op + value(0x35, "t", QByteArray("\x00\x09" "en\x00\x01x", 7)) + End;
    QTest::newRow("text longer than value")
        << op + value(0x35, "t", QByteArray("\x00\x02" "en\x00\x05x", 7)) + End;
    // 0x8000 is 32768, one more than a length may be. The bytes do follow, so the refusal comes
    // from the length and not from input that ran out.
    QTest::newRow("value length beyond 32767")
        << op + QByteArray("\x44\x00\x01" "a\x80\x00", 6) + QByteArray(0x8000, 'k') + End;
    QTest::newRow("extension tag") << op + value(0x7F, "x", QByteArray(4, '\0')) + End;
    QTest::newRow("end of collection alone") << op + value(0x37, "c", {}) + End;
    QTest::newRow("member name outside a collection") << op + value(0x4A, "c", "m") + End;
    // Inside a collection a 0x4A value gives the member's name and the nameless value after it
    // gives its content. This row leaves the name out; the rows below break the same pairing in
    // other ways.
    QTest::newRow("collection value before its member")
        << op + value(0x34, "c", {}) + value(0x21, "", QByteArray(4, '\0')) + value(0x37, "", {}) + End;
    QTest::newRow("collection member without value")
        << op + value(0x34, "c", {}) + value(0x4A, "", "m") + value(0x37, "", {}) + End;
    QTest::newRow("named value inside a collection")
        << op + value(0x34, "c", {}) + value(0x4A, "", "m") + value(0x21, "n", QByteArray(4, '\0'))
               + value(0x37, "", {}) + End;
    QTest::newRow("group ends inside a collection")
        << op + value(0x34, "c", {}) + value(0x4A, "", "m") + value(0x21, "", QByteArray(4, '\0')) + End;
    QTest::newRow("member without a name")
        << op + value(0x34, "c", {}) + value(0x4A, "", "") + value(0x37, "", {}) + End;
}

// Malformed must be told apart from NeedMore: a caller told to wait for more would wait in vain on
// these bytes. The reader must also say what was wrong.
void TestIpp::brokenMessagesAreRefused()
{
    QFETCH(QByteArray, bytes);
    const IppReader::Result read = IppReader::read(bytes);
    QCOMPARE(read.status, IppReader::Status::Malformed);
    QVERIFY(!read.problem.isEmpty());
}

void TestIpp::limitsHold_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    const QByteArray op = header() + QByteArray("\x01", 1);
    // The rows are sized from the default limits, and limitsHold reads without passing any, so a
    // changed default moves both together.
    IppLimits defaults;

    QByteArray many = op;
    // Counts up to and including the limit, which makes one attribute too many; atLimit below
    // stops one earlier and must still be read.
    for (int i = 0; i <= defaults.maxAttributes; ++i)
        many += value(0x21, "a" + QByteArray::number(i), QByteArray(4, '\0'));
    QTest::newRow("attributes beyond the limit") << many + End << int(IppReader::Status::TooLarge);

    QByteArray atLimit = op;
    for (int i = 0; i < defaults.maxAttributes; ++i)
        atLimit += value(0x21, "a" + QByteArray::number(i), QByteArray(4, '\0'));
    QTest::newRow("attributes at the limit") << atLimit + End << int(IppReader::Status::Complete);

    // One named value and maxValues nameless ones: a single attribute with one value more than
    // allowed.
    QByteArray values = op + value(0x21, "a", QByteArray(4, '\0'));
    for (int i = 0; i < defaults.maxValues; ++i)
        values += value(0x21, "", QByteArray(4, '\0'));
    QTest::newRow("values beyond the limit") << values + End << int(IppReader::Status::TooLarge);

    QTest::newRow("name beyond the limit")
        << op + value(0x44, QByteArray(defaults.maxNameLength + 1, 'n'), "v") + End
        << int(IppReader::Status::TooLarge);

    // The first collection and maxDepth more inside it are all left open, and no End follows. The
    // refusal has to come on opening the last one, not at the end of the message.
    QByteArray nested = op + value(0x34, "c", {});
    for (int depth = 0; depth < defaults.maxDepth; ++depth)
        nested += value(0x4A, "", "m") + value(0x34, "", {});
    QTest::newRow("collections nested too deep") << nested << int(IppReader::Status::TooLarge);

    // Three values of 30000 bytes, each within the 32767 a length may be, come to over 90000
    // together. With no End the message is unfinished, yet the answer must be TooLarge, or a
    // sender could make the reader gather bytes without bound.
    QTest::newRow("bigger than the size limit, still coming")
        << op + value(0x41, "t", QByteArray(30000, 't')) + value(0x41, "", QByteArray(30000, 't'))
               + value(0x41, "", QByteArray(30000, 't'))
        << int(IppReader::Status::TooLarge);
}

void TestIpp::limitsHold()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    const IppReader::Result read = IppReader::read(bytes);
    QCOMPARE(int(read.status), status);
}

QTEST_GUILESS_MAIN(TestIpp)
#include "tst_ipp.moc"
