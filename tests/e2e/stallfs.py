#!/usr/bin/python3
"""A read-only FUSE file system over a folder whose files named *haengt* never answer a read, those
named *haengt-alles* not even a look-up (stat, open), and whose folders named *haengt-liste* are
never listed: what a share that stopped answering looks like to a program. With --slow MS every
look-up, listing and open takes MS milliseconds more, as on a share far away. With --writable files
can be made, written, renamed and removed, except that making a file whose name holds
*haengt-schreiben* never answers. Reads of files named *haengt-spaeter* wait while a file named
.haengt is in SOURCE.
Usage: stallfs.py [--slow MS] [--writable] SOURCE MOUNTPOINT (stays in the foreground until
unmounted)."""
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
    def __init__(self, root, slow_ms=0, writable=False):
        self.root = root
        self.writable = writable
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

    def statfs(self, path):
        # Without it names may have no length at all (a file dialog refuses every name then).
        st = os.statvfs(self.root)
        return {key: getattr(st, key) for key in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                                                  "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}

    def readdir(self, path, fh):
        self._wait()
        if "haengt-liste" in path:
            self.never.wait()  # the listing never comes
        return [".", ".."] + os.listdir(self._full(path))

    def open(self, path, flags):
        self._wait()
        if flags & (os.O_WRONLY | os.O_RDWR):
            if not self.writable:
                raise FuseOSError(errno.EROFS)
            return os.open(self._full(path), flags & (os.O_WRONLY | os.O_RDWR | os.O_APPEND))
        return os.open(self._full(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        if "haengt-spaeter" in path:
            while os.path.exists(os.path.join(self.root, ".haengt")):
                time.sleep(0.05)  # the share stopped answering, for now
            return os.pread(fh, size, offset)
        if "haengt" in path:
            self.never.wait()  # the share stopped answering
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    # Only with --writable: the kernel refuses every change on a file system mounted read-only.
    def create(self, path, mode, fi=None):
        if "haengt-schreiben" in path:
            self.never.wait()  # the share stopped answering
        return os.open(self._full(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._full(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def chmod(self, path, mode):
        os.chmod(self._full(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._full(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._full(path), times)

    def rename(self, old, new):
        os.rename(self._full(old), self._full(new))

    def unlink(self, path):
        os.unlink(self._full(path))

    def access(self, path, amode):
        if not os.access(self._full(path), amode):
            raise FuseOSError(errno.EACCES)


if __name__ == "__main__":
    args = sys.argv[1:]
    slow_ms = 0
    writable = False
    if len(args) >= 4 and args[0] == "--slow":
        slow_ms = int(args[1])
        args = args[2:]
    if args and args[0] == "--writable":
        writable = True
        args = args[1:]
    FUSE(Stalling(args[0], slow_ms, writable), args[1], foreground=True, nothreads=False, ro=not writable)
