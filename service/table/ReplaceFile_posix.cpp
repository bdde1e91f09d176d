#include "table/ReplaceFile.h"

#include "log/Messages.h"

#include <QFile>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The folder part of a path's text, as the path names it.
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.first(slash);
}

// Makes a rename in the folder last: without it a power cut can bring back
// the old file, or none.
bool syncFolder(const QByteArray &target)
{
    const int fd = ::open(folderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true; // a folder we may write but not read: nothing to sync with
    // Some file systems cannot sync a folder (EINVAL); their renames are
    // made as they can.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

// Owns the temporary file until it has replaced the target.
class TemporaryBeside
{
public:
    explicit TemporaryBeside(const QByteArray &target)
        : m_path(target + Msg::SavingPiece + "XXXXXX")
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

    // The mode, owner and group the file gets: the target's, or what a new
    // file would get. The mode first: once the file is another's, only its
    // owner may set it.
    bool takeOver(const QByteArray &target)
    {
        struct stat st{};
        if (::stat(target.constData(), &st) != 0) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return ::fchmod(m_fd, 0666 & ~mask) == 0;
        }
        return ::fchmod(m_fd, st.st_mode & 07777) == 0 && keepOwner(st);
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
        return syncFolder(target);
    }

private:
    // A file of another user's (a program run by root on a user's folder)
    // stays theirs; a user who may not give files away keeps at least the
    // group where it is one of theirs. What the system refuses stays ours.
    bool keepOwner(const struct stat &old)
    {
        struct stat now{};
        if (::fstat(m_fd, &now) != 0)
            return false;
        if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
            return true;
        if (::fchown(m_fd, old.st_uid, old.st_gid) == 0)
            return true;
        if (errno != EPERM)
            return false;
        return ::fchown(m_fd, static_cast<uid_t>(-1), old.st_gid) == 0 || errno == EPERM;
    }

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
    if (!file.takeOver(target) || !file.write(bytes) || !file.commitTo(target))
        return ReplaceResult::WriteFailed;
    return ReplaceResult::Done;
}
