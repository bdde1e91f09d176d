/*
 * Keeps a job's bytes in a nameless temporary file reached only through its descriptor. create()
 * must succeed before append() or read(). Appends reserve their bytes with takeSpace(), then write
 * at the descriptor's own position; reads pass their offset to pread(), which leaves that position
 * alone, so both can alternate. The destructor returns the reservation.
 */
#include "job/SpillFile.h"

#include "log/Messages.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <stdlib.h>
#include <unistd.h>

SpillFile::~SpillFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    giveSpace(m_taken); // its space is free once it is closed
}

bool SpillFile::fail()
{
    // errno must still be the failed call's, so nothing that may change it can come in between.
    m_error = std::strerror(errno);
    return false;
}

bool SpillFile::create()
{
    // A file size limit fails the write (and so the job) rather than
    // ending the process.
    static const bool sizeSignalIgnored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    Q_UNUSED(sizeSignalIgnored);
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
#ifdef O_TMPFILE
    m_fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0)
        return true;
#endif
    // A file system without unnamed files: a named one, unlinked at once.
    QByteArray name = folder + "/vellomar-job-XXXXXX";
    // mkostemp() writes the real name over the Xs, and unlink() needs that name.
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0)
        return fail();
    ::unlink(name.constData());
    return true;
}

bool SpillFile::append(const char *data, std::size_t size)
{
    if (!takeSpace(size)) {
        m_error = Msg::temporaryFolderShort();
        return false;
    }
    // Counted before writing: a failed write keeps its reservation until the destructor.
    m_taken += size;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        // A write may be partial: 400 of 1000 bytes leaves 600.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SpillFile::read(std::uint64_t offset, char *data, std::size_t size) const
{
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before size bytes were read.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool TemporaryFolderSpace(std::uint64_t *freeBytes, std::uint64_t *totalBytes)
{
    // f_bavail leaves out blocks reserved for privileged processes.
    struct statvfs st{};
    if (::statvfs(QFile::encodeName(QDir::tempPath()).constData(), &st) != 0)
        return false;
    *freeBytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    *totalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    return true;
}
