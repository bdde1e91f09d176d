#pragma once
// One IPP request over plain HTTP/1.1, written by libcups and sent by hand
// (head, IPP message, then the document), to a TCP port on 127.0.0.1 or to
// a Unix socket, timed from the connect to the whole answer. The same code
// talks to the service's printers and to the scheduler's own, so neither
// side gets a client of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <cups/ipp.h>

namespace bench {

// Where a request goes: a TCP port (socketPath empty) or a Unix socket.
struct IppEndpoint
{
    std::uint16_t port = 0;
    std::string socketPath;
    std::string host;       // the Host header
    std::string target;     // the HTTP path: /ipp/print, /printers/NAME
    std::string printerUri; // the request's printer-uri
};

// What came back, and when (CLOCK_MONOTONIC ns).
struct IppAnswer
{
    bool ok = false;     // an HTTP 200 with an IPP message that says successful-ok*
    int httpStatus = 0;
    int ippStatus = -1;
    int jobId = 0;
    std::vector<std::string> formats; // document-format-supported
    std::string makeAndModel;         // printer-make-and-model
    std::int64_t startNs = 0;    // before the connect
    std::int64_t sentNs = 0;     // the document's last byte handed to the kernel
    std::int64_t answeredNs = 0; // the answer's last byte read
    std::string error;
};

// The bytes of a request as libcups writes them (attributes-charset and
// attributes-natural-language first); takes the request.
std::string ippBytes(ipp_t *request);

std::string printJobRequest(const IppEndpoint &to, const std::string &format,
                            const std::string &jobName);
std::string printerAttributesRequest(const IppEndpoint &to);

// POSTs the request and the document after it (Content-Length: both) and
// reads the whole answer.
IppAnswer postIpp(const IppEndpoint &to, const std::string &request, const char *document = nullptr,
                  std::size_t documentSize = 0);

} // namespace bench
