/*
 * Carries bytes and file descriptors together over a Unix socket, one message per call. The
 * single-descriptor forms forward to the array forms, which build or walk the SCM_RIGHTS control
 * data. Receiving is all or nothing for descriptors: either each one finds a free place in the
 * caller's array, or those that arrived are closed again and the call fails with EPROTO. Either
 * direction may move fewer bytes than asked, so the caller has to go by the returned count.
 */
#include "core/decoderprotocol.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace bildreigen::decoding {

ssize_t sendWith(int socket, const void* data, size_t size, int fd) {
    return fd >= 0 ? sendWith(socket, data, size, &fd, 1) : sendWith(socket, data, size, nullptr, 0);
}

ssize_t sendWith(int socket, const void* data, size_t size, const int* fds, int count) {
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    constexpr int kMost = 2;
    // Checked before the control buffer is filled, which has room for kMost descriptors only.
    if (count < 0 || count > kMost) {
        errno = EINVAL;
        return -1;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMost)] = {};
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * size_t(count));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // The true length without the padding that CMSG_SPACE adds, because the receiver works out
        // the number of descriptors from it.
        header->cmsg_len = CMSG_LEN(sizeof(int) * size_t(count));
        std::memcpy(CMSG_DATA(header), fds, sizeof(int) * size_t(count));
    }
    ssize_t n;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    do
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t receiveWith(int socket, void* data, size_t size, int* fd, int flags) {
    return receiveWith(socket, data, size, fd, fd ? 1 : 0, flags);
}

ssize_t receiveWith(int socket, void* data, size_t size, int* fds, int room, int flags) {
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for more descriptors than a message may carry: every one that came is seen, and each
    // but those asked for is closed. Those the room could not take were never opened here.
    constexpr size_t kRoom = 16;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRoom)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Close-on-exec is set as the descriptors arrive, so a child started by another thread at that
    // moment cannot inherit them. Unlike sending, an interrupted call is not repeated here: the
    // caller gets -1 with EINTR.
    const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags);
    int taken[kRoom];
    int count = 0;
    bool unasked = n >= 0 && (message.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* header = n >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            unasked = true;
            continue;
        }
        // With 4-byte ints, a header of CMSG_LEN(8) gives 8 / 4 = 2 descriptors.
        const size_t carried = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < carried; ++i) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
            // Only into places still free, and only in order.
            int* place = nullptr;
            for (int j = 0; j < room && !place; ++j)
                if (fds[j] < 0)
                    place = &fds[j];
            if (place && !unasked) {
                *place = received;
                // Remembers which places this call filled, so that undoing leaves the caller's own
                // descriptors alone. With fds = {-1, 7} and two arriving, the first goes to place
                // 0 and the second finds none; place 0 is then closed and set back to -1, and 7
                // stays.
                taken[count++] = int(place - fds);
            } else {
                ::close(received);
                unasked = true;
            }
        }
    }
    // More descriptors than asked for: nothing of it is taken.
    if (unasked) {
        for (int i = 0; i < count; ++i) {
            ::close(fds[taken[i]]);
            fds[taken[i]] = -1;
        }
        // Set after the close() calls, which may change errno themselves.
        errno = EPROTO;
        return -1;
    }
    return n;
}

} // namespace bildreigen::decoding
