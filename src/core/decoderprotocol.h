#pragma once

// What the viewer and its decoder helper (bildreigen-decoder) say to each other over a Unix stream
// socket. The viewer sends a Task with the open picture file attached (SCM_RIGHTS), and for a
// decode to a picture an empty memfd after it in the same message; the helper answers, for a task
// with rows, a RowStart and then each row as RowHeader and pixels, and always ends with an Answer.
// A decoded picture is written into the viewer's memfd, which the viewer seals and maps as it is.
// The helper never sends a descriptor: the system counts descriptors in flight per user against
// the sender's own limit, and the helper's (a few) would be used up by any other program of the
// user that has many in flight.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace bildreigen::decoding {

constexpr std::uint32_t kMagic = 0x42524432; // "BRD2"

// A task is never cancelled by a word to the helper: the viewer gives up the helper instead.
enum class TaskKind : std::uint32_t { Header = 1, Decode = 2, Rows = 3 };

// Every task has a number of its own (never 0), and every answer to it carries that number: an
// answer to any other task is a fault of the helper.
struct Task {
    std::uint32_t magic = kMagic;
    TaskKind kind = TaskKind::Header;
    std::uint32_t id = 0;
    std::int32_t denominator = 1;
    std::int32_t averagedWidth = 0, averagedHeight = 0;
    std::int64_t working = 0, output = 0;
    std::int32_t scans = 0;
    std::uint8_t preview = 0, coarserOverBudget = 1;
    std::uint8_t padding[2] = {};
    // The screen's ICC profile, this many bytes right after the task (0: sRGB).
    std::int32_t screenProfileBytes = 0;
};

// The largest screen profile a task may carry (a display's profile with its calibration curves
// takes a few KiB, rarely a few hundred).
constexpr std::int32_t kMaxScreenProfileBytes = 4 * 1024 * 1024;

enum class AnswerKind : std::uint32_t { RowStart = 1, Row = 2, Done = 3 };

// What a decode found out: the jpeg::Result without its pixels.
struct Facts {
    std::int32_t status = 0; // jpeg::Status
    std::int32_t storedWidth = 0, storedHeight = 0;
    std::int32_t orientation = 1;
    std::uint8_t progressive = 0, preview = 0;
    std::uint8_t srgb = 0; // the pixels were converted to sRGB from the file's own colour space
    std::uint8_t padding = 0;
};

struct Answer {
    std::uint32_t magic = kMagic;
    AnswerKind kind = AnswerKind::Done;
    std::uint32_t task = 0; // the task's id
    std::uint32_t padding = 0;
    Facts facts;
    // For Done with pixels (in the task's memfd, which holds them and nothing more, and which the
    // helper no longer maps): the picture's layout in it, QImage::Format_RGB32, rows of exactly
    // width x 4 bytes.
    std::int32_t width = 0, height = 0;
    std::int64_t bytesPerLine = 0;
    // For Row: the bytes that follow.
    std::int64_t rowBytes = 0;
};

// Sends `size` bytes with the descriptor `fd` attached (none for -1); what sendmsg returns.
ssize_t sendWith(int socket, const void* data, size_t size, int fd = -1);
// The same with `count` descriptors attached, in this order.
ssize_t sendWith(int socket, const void* data, size_t size, const int* fds, int count);
// Receives up to `size` bytes; a descriptor that came with them goes to `*fd` when that is -1.
// What recvmsg returns, or -1 (EPROTO) when the message carried any other descriptor or control
// data: those are closed, and nothing it carried is kept.
ssize_t receiveWith(int socket, void* data, size_t size, int* fd, int flags = 0);
// The same for up to `room` descriptors, in the order sent, into those of `fds` that are -1 (from
// the first on): more than that, and none is kept.
ssize_t receiveWith(int socket, void* data, size_t size, int* fds, int room, int flags);

} // namespace bildreigen::decoding
