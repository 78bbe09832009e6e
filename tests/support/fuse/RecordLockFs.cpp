// record-lock-fs BACKING MOUNTPOINT
//
// Shows the folder BACKING at MOUNTPOINT (FUSE) with one difference: flock() stands on
// whole-file record locks of the backing file, as the NFS client emulates it. The kernel then
// applies the rule of record locks: an exclusive lock needs the file open for writing, a
// shared one open for reading (EBADF otherwise). Everything else passes straight through.
// It goes on in the background once mounted and ends when unmounted.
#define FUSE_USE_VERSION 35

#include <fuse3/fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace recordlock {

// The path in the folder shown, which the mount holds as its private data.
std::string real(const char* path) {
    return *static_cast<const std::string*>(fuse_get_context()->private_data) + path;
}

int result(int returned) {
    return returned < 0 ? -errno : 0;
}

void* init(fuse_conn_info*, fuse_config* config) {
    // A file removed while open is renamed to a hidden name until closed (hard_remove
    // stays off), as NFS's "silly rename" does.
    config->use_ino = 1;
    // Every look goes to the backing folder: no cached names or attributes.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* info, fuse_file_info* file) {
    if (file) {
        return result(::fstat(static_cast<int>(file->fh), info));
    }
    return result(::lstat(real(path).c_str(), info));
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    DIR* dir = ::opendir(real(path).c_str());
    if (!dir) {
        return -errno;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        info.st_ino = entry->d_ino;
        info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
            break;
        }
    }
    ::closedir(dir);
    return 0;
}

int open(const char* path, fuse_file_info* file) {
    const int fd = ::open(real(path).c_str(), file->flags);
    if (fd < 0) {
        return -errno;
    }
    file->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int create(const char* path, mode_t mode, fuse_file_info* file) {
    const int fd = ::open(real(path).c_str(), file->flags | O_CREAT, mode);
    if (fd < 0) {
        return -errno;
    }
    file->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int read(const char*, char* bytes, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t got = ::pread(static_cast<int>(file->fh), bytes, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int write(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t put = ::pwrite(static_cast<int>(file->fh), bytes, size, offset);
    return put < 0 ? -errno : static_cast<int>(put);
}

int release(const char*, fuse_file_info* file) {
    ::close(static_cast<int>(file->fh)); // ends its record locks too
    return 0;
}

int fsync(const char*, int dataOnly, fuse_file_info* file) {
    const int fd = static_cast<int>(file->fh);
    return result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

// The NFS client's flock: a record lock over the whole file.
int flock(const char*, fuse_file_info* file, int op) {
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    switch (op & ~LOCK_NB) {
    case LOCK_SH:
        lock.l_type = F_RDLCK;
        break;
    case LOCK_EX:
        lock.l_type = F_WRLCK;
        break;
    default:
        lock.l_type = F_UNLCK;
        break;
    }
    if (::fcntl(static_cast<int>(file->fh), (op & LOCK_NB) ? F_OFD_SETLK : F_OFD_SETLKW, &lock) ==
        0) {
        return 0;
    }
    return errno == EACCES ? -EWOULDBLOCK : -errno;
}

int truncate(const char* path, off_t size, fuse_file_info* file) {
    if (file) {
        return result(::ftruncate(static_cast<int>(file->fh), size));
    }
    return result(::truncate(real(path).c_str(), size));
}

int chmod(const char* path, mode_t mode, fuse_file_info* file) {
    if (file) {
        return result(::fchmod(static_cast<int>(file->fh), mode));
    }
    return result(::chmod(real(path).c_str(), mode));
}

int utimens(const char* path, const timespec times[2], fuse_file_info*) {
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int unlink(const char* path) {
    return result(::unlink(real(path).c_str()));
}

int rename(const char* from, const char* to, unsigned int flags) {
    return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
}

int link(const char* from, const char* to) {
    return result(::link(real(from).c_str(), real(to).c_str()));
}

int symlink(const char* target, const char* path) {
    return result(::symlink(target, real(path).c_str()));
}

int readlink(const char* path, char* buffer, size_t size) {
    const ssize_t length = ::readlink(real(path).c_str(), buffer, size - 1);
    if (length < 0) {
        return -errno;
    }
    buffer[length] = '\0';
    return 0;
}

int mkdir(const char* path, mode_t mode) {
    return result(::mkdir(real(path).c_str(), mode));
}

int rmdir(const char* path) {
    return result(::rmdir(real(path).c_str()));
}

int mknod(const char* path, mode_t mode, dev_t device) {
    return result(::mknod(real(path).c_str(), mode, device));
}

int statfs(const char*, struct statvfs* info) {
    return result(::statvfs(real("").c_str(), info));
}

} // namespace recordlock

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT\n", argv[0]);
        return 2;
    }
    char* resolved = ::realpath(argv[1], nullptr);
    if (!resolved) {
        std::perror(argv[1]);
        return 2;
    }
    std::string backing = resolved;
    std::free(resolved);

    fuse_operations ops{};
    ops.init = recordlock::init;
    ops.getattr = recordlock::getattr;
    ops.readdir = recordlock::readdir;
    ops.open = recordlock::open;
    ops.create = recordlock::create;
    ops.read = recordlock::read;
    ops.write = recordlock::write;
    ops.release = recordlock::release;
    ops.fsync = recordlock::fsync;
    ops.flock = recordlock::flock;
    ops.truncate = recordlock::truncate;
    ops.chmod = recordlock::chmod;
    ops.utimens = recordlock::utimens;
    ops.unlink = recordlock::unlink;
    ops.rename = recordlock::rename;
    ops.link = recordlock::link;
    ops.symlink = recordlock::symlink;
    ops.readlink = recordlock::readlink;
    ops.mkdir = recordlock::mkdir;
    ops.rmdir = recordlock::rmdir;
    ops.mknod = recordlock::mknod;
    ops.statfs = recordlock::statfs;

    char name[] = "record-lock-fs";
    char options[] = "-o";
    char list[] = "fsname=record-lock-fs,subtype=record-lock-fs";
    char* args[] = {name, argv[2], options, list, nullptr};
    return fuse_main(4, args, &ops, &backing);
}
