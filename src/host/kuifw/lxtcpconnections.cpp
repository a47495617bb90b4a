// SPDX-License-Identifier: Apache-2.0
#include "kuifw/lxtcpconnections.h"

#ifdef __linux__

#include <dirent.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace LxTcpConnections {

namespace {

// "socket:[12345]" is what the system shows for a socket's descriptor.
quint64 socketInode(int folder, const char *name)
{
    char target[64] = {};
    const ssize_t length = ::readlinkat(folder, name, target, sizeof target - 1);
    unsigned long long inode = 0;
    if (length <= 0 || std::sscanf(target, "socket:[%llu]", &inode) != 1)
        return 0;
    return inode;
}

bool isTcp(int descriptor)
{
    int protocol = 0;
    socklen_t length = sizeof protocol;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == IPPROTO_TCP;
}

quint16 peerPort(int descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return 0;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
    return 0;
}

// Received bytes less those still waiting in the receive queue. -1 when the system does not tell.
qint64 bytesRead(int descriptor)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    int waiting = 0;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received
        || ::ioctl(descriptor, FIONREAD, &waiting) != 0)
        return -1;
    return qint64(info.tcpi_bytes_received) - waiting;
}

bool names(int descriptor, quint64 inode)
{
    struct stat status{};
    return ::fstat(descriptor, &status) == 0 && status.st_ino == inode;
}

} // namespace

QList<Connection> toPorts(const QSet<quint16> &ports)
{
    QList<Connection> found;
    DIR *folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return found;
    const int folderDescriptor = ::dirfd(folder);
    while (const dirent *entry = ::readdir(folder)) {
        const int descriptor = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || descriptor == folderDescriptor)
            continue;
        Connection connection;
        connection.inode = socketInode(folderDescriptor, entry->d_name);
        if (connection.inode == 0 || !isTcp(descriptor))
            continue;
        connection.descriptor = descriptor;
        connection.serverPort = peerPort(descriptor);
        if (!ports.contains(connection.serverPort))
            continue;
        connection.bytesRead = bytesRead(descriptor);
        // The descriptor may have been closed and taken again while it was looked at.
        if (connection.bytesRead >= 0 && names(descriptor, connection.inode))
            found.append(connection);
    }
    ::closedir(folder);
    return found;
}

// Through a descriptor of its own, which keeps the connection from being closed and its number taken
// by another between the check and the cut.
bool cut(const Connection &connection)
{
    const int own = ::fcntl(connection.descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    const bool cutHere = names(own, connection.inode) && ::shutdown(own, SHUT_RDWR) == 0;
    ::close(own);
    return cutHere;
}

} // namespace LxTcpConnections

#else

namespace LxTcpConnections {

QList<Connection> toPorts(const QSet<quint16> &)
{
    return {};
}

bool cut(const Connection &)
{
    return false;
}

} // namespace LxTcpConnections

#endif
