#include "table/ReplaceFile.h"

#include <QFile>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Owns the temporary file until it has replaced the target.
class TemporaryBeside
{
public:
    explicit TemporaryBeside(const QByteArray &target) : m_path(target + ".XXXXXX")
    {
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
    }
    ~TemporaryBeside()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_renamed)
            ::unlink(m_path.constData());
    }
    TemporaryBeside(const TemporaryBeside &) = delete;
    TemporaryBeside &operator=(const TemporaryBeside &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    bool write(const QByteArray &bytes)
    {
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            left -= n;
        }
        return true;
    }

    // The mode the file gets: the target's, or what a new file would get.
    bool setMode(const QByteArray &target)
    {
        struct stat st{};
        mode_t mode = 0;
        if (::stat(target.constData(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        return ::fchmod(m_fd, mode) == 0;
    }

    bool commitTo(const QByteArray &target)
    {
        if (::fsync(m_fd) != 0)
            return false;
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            return false;
        if (::rename(m_path.constData(), target.constData()) != 0)
            return false;
        m_renamed = true;
        return true;
    }

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_renamed = false;
};
} // namespace

ReplaceResult ReplaceFileContents(const QString &fileName, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(fileName);
    TemporaryBeside file(target);
    if (!file.isOpen())
        return ReplaceResult::CannotCreate;
    if (!file.setMode(target) || !file.write(bytes) || !file.commitTo(target))
        return ReplaceResult::WriteFailed;
    return ReplaceResult::Done;
}
