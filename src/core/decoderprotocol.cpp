#include "core/decoderprotocol.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace bildreigen::decoding {

ssize_t sendWith(int socket, const void* data, size_t size, int fd) {
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ssize_t n;
    do
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t receiveWith(int socket, void* data, size_t size, int* fd, int flags) {
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for more descriptors than a message may carry: every one that came is seen, and each
    // but the one asked for is closed. Those the room could not take were never opened here.
    constexpr size_t kRoom = 16;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRoom)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags);
    const int before = fd ? *fd : -1;
    bool unasked = n >= 0 && (message.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* header = n >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            unasked = true;
            continue;
        }
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
            if (fd && *fd < 0) {
                *fd = received;
            } else {
                ::close(received);
                unasked = true;
            }
        }
    }
    // More than the one descriptor a message may carry: nothing of it is taken.
    if (unasked) {
        if (fd && *fd >= 0 && *fd != before) {
            ::close(*fd);
            *fd = before;
        }
        errno = EPROTO;
        return -1;
    }
    return n;
}

} // namespace bildreigen::decoding
