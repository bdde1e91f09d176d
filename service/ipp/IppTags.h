#pragma once
// The numbers of the IPP encoding (RFC 8010, with the registrations since):
// delimiter tags that open attribute groups, value tags, and the operation
// and status codes this printer speaks.

#include <cstdint>

enum class IppTag : std::uint8_t {
    // Delimiters: a group of attributes begins, or the attributes end.
    OperationGroup = 0x01,
    JobGroup = 0x02,
    EndOfAttributes = 0x03,
    PrinterGroup = 0x04,
    UnsupportedGroup = 0x05,
    SubscriptionGroup = 0x06,
    EventNotificationGroup = 0x07,
    ResourceGroup = 0x08,
    DocumentGroup = 0x09,
    SystemGroup = 0x0A,
    // Out-of-band values: no value bytes.
    Unsupported = 0x10,
    Unknown = 0x12,
    NoValue = 0x13,
    NotSettable = 0x15,
    DeleteAttribute = 0x16,
    AdminDefine = 0x17,
    // Integers.
    Integer = 0x21,
    Boolean = 0x22,
    Enum = 0x23,
    // Octet strings of a fixed or a free form.
    OctetString = 0x30,
    DateTime = 0x31,
    Resolution = 0x32,
    RangeOfInteger = 0x33,
    BeginCollection = 0x34,
    TextWithLanguage = 0x35,
    NameWithLanguage = 0x36,
    EndCollection = 0x37,
    // Character strings.
    TextWithoutLanguage = 0x41,
    NameWithoutLanguage = 0x42,
    Keyword = 0x44,
    Uri = 0x45,
    UriScheme = 0x46,
    Charset = 0x47,
    NaturalLanguage = 0x48,
    MimeMediaType = 0x49,
    MemberAttrName = 0x4A,
    // Introduces a 32-bit tag in the value that follows; not used here.
    Extension = 0x7F,
};

inline constexpr bool isDelimiterTag(std::uint8_t tag) { return tag < 0x10; }
inline constexpr bool isOutOfBandTag(IppTag tag)
{
    return static_cast<std::uint8_t>(tag) >= 0x10 && static_cast<std::uint8_t>(tag) < 0x20;
}

enum class IppOperation : std::uint16_t {
    PrintJob = 0x0002,
    PrintUri = 0x0003,
    ValidateJob = 0x0004,
    CreateJob = 0x0005,
    SendDocument = 0x0006,
    SendUri = 0x0007,
    CancelJob = 0x0008,
    GetJobAttributes = 0x0009,
    GetJobs = 0x000A,
    GetPrinterAttributes = 0x000B,
    HoldJob = 0x000C,
    ReleaseJob = 0x000D,
    CancelMyJobs = 0x0039,
    CloseJob = 0x003B,
    IdentifyPrinter = 0x003C,
};

enum class IppStatus : std::uint16_t {
    Ok = 0x0000,
    OkIgnoredOrSubstituted = 0x0001,
    OkConflicting = 0x0002,
    BadRequest = 0x0400,
    Forbidden = 0x0401,
    NotAuthenticated = 0x0402,
    NotAuthorized = 0x0403,
    NotPossible = 0x0404,
    Timeout = 0x0405,
    NotFound = 0x0406,
    Gone = 0x0407,
    RequestEntityTooLarge = 0x0408,
    RequestValueTooLong = 0x0409,
    DocumentFormatNotSupported = 0x040A,
    AttributesOrValuesNotSupported = 0x040B,
    UriSchemeNotSupported = 0x040C,
    CharsetNotSupported = 0x040D,
    ConflictingAttributes = 0x040E,
    CompressionNotSupported = 0x040F,
    CompressionError = 0x0410,
    DocumentFormatError = 0x0411,
    DocumentAccessError = 0x0412,
    InternalError = 0x0500,
    OperationNotSupported = 0x0501,
    ServiceUnavailable = 0x0502,
    VersionNotSupported = 0x0503,
    DeviceError = 0x0504,
    TemporaryError = 0x0505,
    NotAcceptingJobs = 0x0506,
    Busy = 0x0507,
    JobCanceled = 0x0508,
    MultipleDocumentJobsNotSupported = 0x0509,
};

// printer-state and job-state (enums).
enum class IppPrinterState : std::int32_t { Idle = 3, Processing = 4, Stopped = 5 };
enum class IppJobState : std::int32_t {
    Pending = 3,
    PendingHeld = 4,
    Processing = 5,
    ProcessingStopped = 6,
    Canceled = 7,
    Aborted = 8,
    Completed = 9,
};
