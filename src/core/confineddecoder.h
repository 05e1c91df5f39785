#pragma once

#include "core/jpegdecoder.h"

#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace bildreigen {

// Decodes in helper processes (bildreigen-decoder) that confine themselves before they read a
// byte: a hostile file can crash or subvert nothing but a helper. The helpers are started ahead
// and reused; one that dies, breaks its limits or does not answer in time is killed and replaced,
// and its file counts as unreadable. Install it with jpeg::installDecoder().
class ConfinedDecoder final : public jpeg::Decoder {
public:
    struct Options {
        QString helper;          // the helper program's path
        int helpers = 2;         // processes kept ready: as many as the loader decodes at once
        int deadlineMs = 20000;  // silence after which a helper is given up
        int addressSpaceMiB = 0; // room each helper has for decoding; 0: the helper's default
    };

    // Starts the helpers without waiting for them. When a helper cannot run or cannot confine
    // itself, this says so once on standard error and decodes in this process from then on;
    // isReady() is false and whyNot() says why.
    explicit ConfinedDecoder(Options options);
    // Kills the helpers at once, without waiting for what they are doing. No decode may still be
    // running in this object (see shutDown() for one that must end while decodes may run).
    ~ConfinedDecoder() override;
    ConfinedDecoder(const ConfinedDecoder&) = delete;
    ConfinedDecoder& operator=(const ConfinedDecoder&) = delete;

    bool isReady() const;
    // Waits until every idle helper has said that it runs confined; false when they cannot.
    bool waitForHelpers();
    QString whyNot() const;

    // Kills the helpers; decodes running now and later end as unreadable files.
    void shutDown();

    // The helpers' process ids (for the tests: a helper killed from outside).
    std::vector<pid_t> helperIds() const;

    // The helper program beside the program in `programFolder` (a build), or where an installation
    // puts it relative to that folder (../libexec/bildreigen/ from bin/).
    static QString helperBeside(const QString& programFolder);

    jpeg::Result readHeader(files::ReadOnlyFile& file) override;
    jpeg::Result decode(files::ReadOnlyFile& file, const jpeg::Request& request) override;

private:
    struct Helper {
        pid_t pid = -1;
        int socket = -1;
        bool greeted = false; // it has said that it runs confined
    };

    jpeg::Result run(files::ReadOnlyFile& file, const jpeg::Request* request);
    bool start(Helper* helper, QString* why);
    // Reads the helper's first word: whether it could confine itself.
    bool greet(Helper& helper, QString* why);
    // Gives up on decoding in helpers: said once on standard error.
    void fallBack(const QString& why);
    // A helper lost: killed, and another started in its place.
    void replace(Helper& helper);
    static void kill(Helper& helper);
    // An idle helper, started anew where one was lost; false once shut down.
    bool take(Helper* helper);
    void giveBack(const Helper& helper);

    Options m_options;
    bool m_ready = false; // guarded by m_lock, as m_whyNot
    QString m_whyNot;
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    std::vector<Helper> m_free;
    std::vector<pid_t> m_busy;
    bool m_shutDown = false;
    int m_silent = 0; // helpers in a row that died before their first word
};

} // namespace bildreigen
