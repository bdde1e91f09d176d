#include "IppPost.h"

#include "BenchUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cups/cups.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr int ConnectTimeoutMs = 10000;
// From the document's last byte: the service hands it all to the scheduler
// before it answers.
constexpr int AnswerTimeoutMs = 600000;
constexpr std::size_t Chunk = 1 * MiB; // as the other parts' clients send

ssize_t appendTo(void *context, ipp_uchar_t *buffer, size_t bytes)
{
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(buffer), bytes);
    return static_cast<ssize_t>(bytes);
}

struct Source
{
    const std::string &bytes;
    std::size_t at = 0;
};

ssize_t readFrom(void *context, ipp_uchar_t *buffer, size_t bytes)
{
    auto *src = static_cast<Source *>(context);
    const std::size_t n = std::min(bytes, src->bytes.size() - src->at);
    std::memcpy(buffer, src->bytes.data() + src->at, n);
    src->at += n;
    return static_cast<ssize_t>(n);
}

void addOperation(ipp_t *request, const IppEndpoint &to)
{
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, to.printerUri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
}

int connectUnix(const std::string &path, int *err)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        *err = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char *data, std::size_t size, std::string *error)
{
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = ::send(fd, data + at, std::min(Chunk, size - at), MSG_NOSIGNAL);
        if (n <= 0) {
            *error = std::string("send: ") + std::strerror(n < 0 ? errno : EPIPE);
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An HTTP answer read from a socket: the head, then the body as its
// framing says (length, chunks, or until the close).
class AnswerReader
{
public:
    AnswerReader(int fd, std::int64_t deadlineNs) : m_fd(fd), m_deadline(deadlineNs) {}

    bool read(int *status, std::string *body, std::string *error)
    {
        std::string head;
        do {
            if (!headOf(&head, error))
                return false;
            *status = head.size() > 12 && head.compare(0, 5, "HTTP/") == 0 ? std::atoi(head.c_str() + 9) : 0;
        } while (*status == 100);
        if (*status == 0) {
            *error = "not an HTTP answer";
            return false;
        }
        const std::string h = lower(head);
        if (h.find("\r\ntransfer-encoding: chunked") != std::string::npos)
            return chunks(body, error);
        const std::size_t length = h.find("\r\ncontent-length:");
        if (length != std::string::npos) {
            const std::size_t n = std::strtoull(h.c_str() + length + 17, nullptr, 10);
            if (!need(n, error))
                return false;
            *body = m_in.substr(0, n);
            return true;
        }
        while (more())
            ;
        *body = m_in;
        return true;
    }

private:
    // Reads more; false at the end of the stream or at the deadline.
    bool more()
    {
        const std::int64_t left = (m_deadline - nowNs()) / 1'000'000;
        pollfd p{m_fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[65536];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        m_in.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    bool need(std::size_t n, std::string *error)
    {
        while (m_in.size() < n)
            if (!more()) {
                *error = "the answer ended early";
                return false;
            }
        return true;
    }

    bool headOf(std::string *head, std::string *error)
    {
        std::size_t end;
        while ((end = m_in.find("\r\n\r\n")) == std::string::npos)
            if (!more()) {
                *error = m_in.empty() ? "no answer" : "the answer's head ended early";
                return false;
            }
        *head = m_in.substr(0, end + 2);
        m_in.erase(0, end + 4);
        return true;
    }

    bool line(std::string *text, std::string *error)
    {
        std::size_t end;
        while ((end = m_in.find("\r\n")) == std::string::npos)
            if (!more()) {
                *error = "the answer's chunks ended early";
                return false;
            }
        *text = m_in.substr(0, end);
        m_in.erase(0, end + 2);
        return true;
    }

    bool chunks(std::string *body, std::string *error)
    {
        for (std::string size;;) {
            if (!line(&size, error))
                return false;
            const std::size_t n = std::strtoull(size.c_str(), nullptr, 16);
            if (n == 0)
                break;
            if (!need(n + 2, error))
                return false;
            body->append(m_in, 0, n);
            m_in.erase(0, n + 2);
        }
        for (std::string trailer;;) // up to the empty line
            if (!line(&trailer, error) || trailer.empty())
                return error->empty();
    }

    int m_fd;
    std::int64_t m_deadline;
    std::string m_in;
};

void readMessage(const std::string &body, IppAnswer &a)
{
    Source src{body};
    ipp_t *response = ippNew();
    ipp_state_t state;
    while ((state = ippReadIO(&src, readFrom, 1, nullptr, response)) != IPP_STATE_DATA)
        if (state == IPP_STATE_ERROR) {
            a.error = "an IPP message libcups cannot read";
            ippDelete(response);
            return;
        }
    a.ippStatus = ippGetStatusCode(response);
    if (ipp_attribute_t *id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
        a.jobId = ippGetInteger(id, 0);
    if (ipp_attribute_t *f = ippFindAttribute(response, "document-format-supported", IPP_TAG_MIMETYPE))
        for (int i = 0; i < ippGetCount(f); ++i)
            a.formats.emplace_back(ippGetString(f, i, nullptr));
    if (ipp_attribute_t *m = ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT))
        a.makeAndModel = ippGetString(m, 0, nullptr);
    if (a.ippStatus > IPP_STATUS_OK_EVENTS_COMPLETE) {
        ipp_attribute_t *message = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
        a.error = std::string("IPP status ") + ippErrorString(static_cast<ipp_status_t>(a.ippStatus))
            + (message ? std::string(": ") + ippGetString(message, 0, nullptr) : std::string());
    }
    ippDelete(response);
}

} // namespace

std::string ippBytes(ipp_t *request)
{
    std::string out;
    ipp_state_t state;
    while ((state = ippWriteIO(&out, appendTo, 1, nullptr, request)) != IPP_STATE_DATA)
        if (state == IPP_STATE_ERROR) {
            out.clear();
            break;
        }
    ippDelete(request);
    return out;
}

std::string printJobRequest(const IppEndpoint &to, const std::string &format, const std::string &jobName)
{
    ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
    addOperation(request, to);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format.c_str());
    return ippBytes(request);
}

std::string printerAttributesRequest(const IppEndpoint &to)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    addOperation(request, to);
    static const char *const wanted[] = {"document-format-supported", "printer-make-and-model"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    return ippBytes(request);
}

IppAnswer postIpp(const IppEndpoint &to, const std::string &request, const char *document,
                  std::size_t documentSize)
{
    IppAnswer a;
    if (request.empty()) {
        a.error = "libcups did not write the request";
        return a;
    }
    const std::string head = "POST " + to.target + " HTTP/1.1\r\nHost: " + to.host
        + "\r\nContent-Type: application/ipp\r\nContent-Length: "
        + std::to_string(request.size() + documentSize) + "\r\n\r\n";
    a.startNs = nowNs();
    int err = 0;
    OwnedFd fd(to.socketPath.empty() ? connectOnce(to.port, ConnectTimeoutMs, &err)
                                     : connectUnix(to.socketPath, &err));
    if (fd.get() < 0) {
        a.error = std::string("connect: ") + std::strerror(err);
        return a;
    }
    // A server that stops reading without a word must not hold the bench.
    const timeval sendLimit{120, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    std::string sendError;
    const std::string first = head + request;
    const bool sent = sendAll(fd.get(), first.data(), first.size(), &sendError)
        && sendAll(fd.get(), document, documentSize, &sendError);
    a.sentNs = nowNs();
    // An answer that came early (a refusal) is still read: it says why.
    AnswerReader reader(fd.get(), nowNs() + static_cast<std::int64_t>(AnswerTimeoutMs) * 1'000'000);
    std::string body;
    const bool answered = reader.read(&a.httpStatus, &body, &a.error);
    a.answeredNs = nowNs();
    if (!answered) {
        a.error = sent ? a.error : sendError;
        return a;
    }
    if (a.httpStatus != 200) {
        a.error = "HTTP " + std::to_string(a.httpStatus) + (sent ? "" : " (" + sendError + ")");
        return a;
    }
    readMessage(body, a);
    a.ok = sent && a.error.empty() && a.ippStatus >= 0 && a.ippStatus <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!sent && a.error.empty())
        a.error = sendError;
    return a;
}

} // namespace bench
