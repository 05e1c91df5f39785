#!/usr/bin/python3
"""A read-only FUSE file system over a folder whose files named *haengt* never answer a read, those
named *haengt-alles* not even a look-up (stat, open), and whose folders named *haengt-liste* are
never listed: what a share that stopped answering looks like to a program. With --slow MS every
look-up, listing and open takes MS milliseconds more, as on a share far away.
Usage: stallfs.py [--slow MS] SOURCE MOUNTPOINT (stays in the foreground until unmounted)."""
import errno
import os
import sys
import threading
import time

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian names the module so
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class Stalling(Operations):
    def __init__(self, root, slow_ms=0):
        self.root = root
        self.never = threading.Event()
        self.slow = slow_ms / 1000.0

    def _wait(self):
        if self.slow:
            time.sleep(self.slow)

    def _full(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def getattr(self, path, fh=None):
        self._wait()
        if "haengt-alles" in path:
            self.never.wait()  # its metadata never comes
        st = os.lstat(self._full(path))
        return {key: getattr(st, key) for key in ("st_mode", "st_size", "st_nlink", "st_uid", "st_gid",
                                                  "st_atime", "st_mtime", "st_ctime", "st_ino")}

    def readdir(self, path, fh):
        self._wait()
        if "haengt-liste" in path:
            self.never.wait()  # the listing never comes
        return [".", ".."] + os.listdir(self._full(path))

    def open(self, path, flags):
        self._wait()
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return os.open(self._full(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        if "haengt" in path:
            self.never.wait()  # the share stopped answering
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)


if __name__ == "__main__":
    args = sys.argv[1:]
    slow_ms = 0
    if len(args) == 4 and args[0] == "--slow":
        slow_ms = int(args[1])
        args = args[2:]
    FUSE(Stalling(args[0], slow_ms), args[1], foreground=True, nothreads=False, ro=True)
