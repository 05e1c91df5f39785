#pragma once

#include "core/decoderprotocol.h"
#include "core/jpegdecoder.h"

#include "platform/regularfile.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace bildreigen {

// Decodes in helper processes (bildreigen-decoder) fenced in twice: bubblewrap puts each in new
// user, mount, pid, network and IPC namespaces with an empty root (only /usr, read-only), a clean
// environment and / as its folder, and ends it with the viewer; the helper then shuts itself in
// with a seccomp filter before it reads a byte. A hostile file can crash or subvert nothing but a
// helper, and the viewer believes nothing a helper says: every answer is checked against the task
// it was given before anything of it is used.
//
// The helpers are started ahead. A helper serves one file: it may be asked for that file again (a
// first paint, then the settled picture), but is never handed another, so a file that took one
// over can read or draw nothing but itself. One that dies, breaks its limits, lies, holds more than
// it should or does not answer in time is killed and replaced, and its file counts as unreadable.
// Install it with jpeg::installDecoder().
class ConfinedDecoder final : public jpeg::Decoder {
public:
    enum class Fence {
        Namespaces, // bubblewrap where it is installed and the kernel allows it, then the filter
        FilterOnly, // the helper's own filter and limits alone (for tests of the filter)
    };

    struct Options {
        QString helper;  // the helper program's path
        int helpers = 2; // processes kept ready: as many as the loader decodes at once
        // How many of them start at once, the others when first needed; 0: all. At a launch every
        // helper starting takes processor time from the window and from the first picture's decode.
        int startAhead = 0;
        int deadlineMs = 20000;  // the time a helper has for one task, all its answers together
        int addressSpaceMiB = 0; // room each helper has for decoding; 0: the helper's default
        Fence fence = Fence::Namespaces;
        // Called once, from any thread, when pictures are decoded in this process from then on
        // because this system cannot confine a helper at all; the text says why, in German.
        std::function<void(const QString&)> unconfined = {};
        // Sends a signal; a test may record them instead.
        std::function<int(pid_t, int)> signal = {};
    };

    // Starts the helpers without waiting for them.
    explicit ConfinedDecoder(Options options);
    // Kills the helpers at once, without waiting for what they are doing. No decode may still be
    // running in this object (see shutDown() for one that must end while decodes may run).
    ~ConfinedDecoder() override;
    ConfinedDecoder(const ConfinedDecoder&) = delete;
    ConfinedDecoder& operator=(const ConfinedDecoder&) = delete;

    // False once pictures are decoded in this process (the system cannot confine a helper).
    bool isReady() const;
    // Waits until every idle helper has said that it runs confined; false when they cannot.
    bool waitForHelpers();
    QString whyNot() const;
    // Whether the helpers run in namespaces of their own (bubblewrap), not behind the filter alone.
    bool inNamespaces() const;

    // Kills the helpers; decodes running now and later end as unreadable files. Starts nothing
    // from then on.
    void shutDown();

    // The helper processes themselves (for the tests: a helper killed or stopped from outside).
    std::vector<pid_t> helperIds() const;
    // Every process this object started and has not yet reaped (helpers, and bubblewrap around
    // them): the process tree whose memory counts.
    std::vector<pid_t> processIds() const;

    // The helper program beside the program in `programFolder` (a build), or where an installation
    // puts it relative to that folder (../libexec/bildreigen/ from bin/).
    static QString helperBeside(const QString& programFolder);

    jpeg::Result readHeader(files::ReadOnlyFile& file) override;
    jpeg::Result decode(files::ReadOnlyFile& file, const jpeg::Request& request) override;
    // A helper serves the files of one folder: when another is listed, the helpers that have read
    // a file are replaced. The same folder again changes nothing.
    void newFolder(const QString& folder) override;

private:
    struct Helper {
        pid_t pid = -1;   // the process started: the helper, or bubblewrap around it
        pid_t inner = -1; // the helper itself (its number outside its namespaces), once known
        int socket = -1;
        int info = -1;                 // bubblewrap's report of the helper's number, until read
        int pidfd = -1;                // the helper itself, where it is not our child
        bool greeted = false;          // it has said that it runs confined
        unsigned folder = 0;           // the folder it serves
        bool served = false;           // it has been given a file: that one, and no other from then on
        quint64 device = 0, inode = 0; // the file it was given
        std::chrono::steady_clock::time_point idleSince{}; // given back then, when it has served
    };
    enum class Greeting { Confined, Refused, Silent };

    jpeg::Result run(files::ReadOnlyFile& file, const jpeg::Request* request);
    // Starts a helper on the starting thread, trying again a few times where the system is short of
    // processes; the calling thread waits for it.
    bool start(Helper* helper, QString* why);
    bool startHere(Helper* helper, QString* why);
    bool startOnce(Helper* helper, QString* why, int* error);
    Greeting greet(Helper& helper, QString* why);
    // Limits for the next task, set from outside: processor time and the size of its pixels.
    void limit(const Helper& helper, qint64 fileBytes);
    // Decoding confined is not possible on this system: said once, then decoded here.
    void fallBack(const QString& why);
    // A helper given up: killed at once, then reaped and another started in its place (unless shut
    // down) on the starting thread; the caller does not wait for either.
    void replace(Helper& helper);
    void replaceHere(Helper& helper);
    // Killed at once, reaped on the starting thread; its place among the helpers counted is given
    // up unless `keepPlace`.
    void kill(Helper& helper, bool keepPlace = false);
    // Work for the starting thread, in order; false once it has ended (the object goes away).
    bool post(std::function<void()> job);
    // Returns once everything posted before has been done.
    void settle();
    void spawnerLoop();
    bool onSpawner() const { return std::this_thread::get_id() == m_spawnerId; }
    // An idle helper for `file`: one that served it before, else a fresh one, started where there
    // are fewer than the number asked for; false once shut down or decoding here.
    bool take(Helper* helper, const files::Identity& file);
    void giveBack(const Helper& helper);
    // On the starting thread: helpers that served a file and have waited too long retired, and with
    // `startSpares`, a fresh helper started where none waits (retiring a helper that served a file
    // where every place is taken).
    void topUp(bool startSpares = true);
    // Whether a helper that has answered holds nothing but what it was started with: no other
    // descriptor (a memfd kept back), no thread, no memory beyond a few pages.
    bool holdsNothing(const Helper& helper) const;
    int places() const { return 2 * m_options.helpers; }
    int signal(pid_t pid, int signal) const;

    Options m_options;
    QString m_bwrap; // bubblewrap's path, while helpers run in namespaces
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    bool m_unconfined = false; // guarded by m_lock, as everything below
    QString m_whyNot;
    bool m_everConfined = false;
    std::vector<Helper> m_free;
    std::vector<pid_t> m_busy;     // started processes whose helper is at work, not yet reaped
    std::vector<pid_t> m_inner;    // their helpers' own numbers
    int m_live = 0;                // helpers idle, busy or starting
    int m_sparesStarting = 0;      // fresh helpers topUp() is starting
    bool m_lastStartShort = false; // the last start failed for a shortage of processes, memory or descriptors
    bool m_shutDown = false;
    int m_silent = 0; // helpers in a row that died before their first word
    unsigned m_folder = 0;
    QString m_folderPath; // the folder m_folder counts
    std::uint32_t m_nextTask = 0;

    // The one thread that starts and reaps helpers, for the object's whole life. A helper's end
    // with its parent (bubblewrap's --die-with-parent, the helper's own PR_SET_PDEATHSIG) follows
    // the *thread* that started it: a helper started by a short-lived thread (a save's, a
    // rendering's) would die with that thread. No other thread starts one or waits for one to end.
    std::mutex m_jobsLock;
    std::condition_variable m_jobsReady;
    std::deque<std::function<void()>> m_jobs; // guarded by m_jobsLock, as is m_jobsOver
    bool m_jobsOver = false;
    std::thread m_spawner;
    std::thread::id m_spawnerId;
};

// How the answers to one task ended: with a result believed (a cancelled task's too, once its
// helper has stopped), or with the helper lost (a lie, a crash, silence past the deadline): then
// `result` has only its status.
enum class TaskEnding { Answered, Lost };
struct TaskOutcome {
    TaskEnding ending = TaskEnding::Lost;
    jpeg::Result result;
};

// Reads a helper's answers to `task` from `socket` until the task ends or `deadline` passes, and
// checks every one of them against the task and `request` (null for a header): what the viewer
// believes of a helper, in one place. A decode's picture is taken from `pixels`, the memfd sent
// with the task (-1 for none); the result maps it, and `pixels` stays the caller's to close.
TaskOutcome readAnswers(int socket, const decoding::Task& task, const jpeg::Request* request, int pixels,
                        std::chrono::steady_clock::time_point deadline);

} // namespace bildreigen
