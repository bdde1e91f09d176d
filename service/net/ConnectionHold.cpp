/*
 * Keeps a second descriptor on a connection and closes it when the socket object that owns the
 * hold is destroyed.
 */
#include "ConnectionHold.h"

#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

ConnectionHold *ConnectionHold::hold(qintptr descriptor, QTcpSocket *socket)
{
#ifdef Q_OS_UNIX
    // Close-on-exec, so that a child process does not inherit the duplicate and keep the
    // connection open.
    const int copy = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0)
        return new ConnectionHold(copy, socket);
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(socket);
#endif
    return nullptr;
}

ConnectionHold::ConnectionHold(int descriptor, QObject *parent)
    : QObject(parent), m_descriptor(descriptor)
{
}

ConnectionHold::~ConnectionHold()
{
#ifdef Q_OS_UNIX
    ::close(m_descriptor);
#endif
}
