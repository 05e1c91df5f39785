#pragma once

#include "platform/storagecalls.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <atomic>

namespace bildreigen::files {

// A file written in place of another, whole or not at all (see storage::Replacement), as a device
// for Qt's writers: written anywhere, never read. Nothing on the disk changes before commit(); a
// file dropped before then is discarded. Once `stop` turns true, every step fails at once.
class SaveFile : public QIODevice {
public:
    explicit SaveFile(const QString& path, const std::atomic<bool>* stop = nullptr);
    ~SaveFile() override;

    // Write only; false when the new file cannot be made.
    bool open(OpenMode mode) override;
    // Puts the file written in place of the old one; false when it is not (the old one stays).
    bool commit();
    // Writes all of the open file `source` (read from its start) where the next bytes would go: the
    // bytes copied, or -1 (`unreadable` tells whether reading `source` failed). The file is read
    // where the new one is written, never in this process.
    qint64 copyFrom(int source, bool* unreadable);
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool sendPending();
    bool failed();

    QString m_path;
    storage::Replacement m_replacement;
    QByteArray m_pending; // written at m_pendingAt, not sent yet
    qint64 m_pendingAt = 0;
    qint64 m_size = 0;
    bool m_failed = false;
};

} // namespace bildreigen::files
