// DOS file handles over host file descriptors.
#include "platform/dos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

namespace {

DosState Dos;

constexpr mode_t ANY_WRITE_BIT = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask, as for any new host file
constexpr int OPEN_FLAGS = O_RDWR | O_CLOEXEC | O_NOCTTY;

DosOpenFile* SlotOf(const DosFile& file) {
    if (file.Handle < 0 || static_cast<size_t>(file.Handle) >= Dos.Files.size()) return nullptr;
    DosOpenFile& slot = Dos.Files[static_cast<size_t>(file.Handle)];
    if (slot.Fd < 0 || slot.Serial != file.Serial) return nullptr;
    return &slot;
}

DosStatus StatusFromErrno(int error, DosStatus otherwise) {
    switch (error) {
        case ENOENT:
            return doserr::FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return doserr::PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case EEXIST:
            return doserr::ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return doserr::TOO_MANY_OPEN_FILES;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return doserr::DISK_FULL;
        default:
            return otherwise;
    }
}

// What DOS allows to be opened for writing: a plain file with a write bit. Root's
// permission to write anyway is not asked for.
bool Writable(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & ANY_WRITE_BIT) != 0;
}

void Bind(DosFile& file, int fd) {
    size_t index = 0;
    while (index < Dos.Files.size() && Dos.Files[index].Fd >= 0)
        ++index;
    if (index == Dos.Files.size()) Dos.Files.emplace_back();
    if (Dos.NextSerial == 0) Dos.NextSerial = 1;  // 0 belongs to handles never opened
    DosOpenFile& slot = Dos.Files[index];
    slot = DosOpenFile{};
    slot.Fd = fd;
    slot.Serial = Dos.NextSerial++;
    file.Handle = static_cast<int32_t>(index);
    file.Serial = slot.Serial;
}

DosStatus CloseSlot(DosOpenFile& slot) {
    DosStatus status = doserr::NONE;
    if (slot.StampPending) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {slot.Stamp, 0}};
        if (futimens(slot.Fd, times) != 0) status = StatusFromErrno(errno, doserr::WRITE_FAULT);
    }
    // On Linux the descriptor is gone even when close reports an error, so never retry.
    if (close(slot.Fd) != 0 && status == doserr::NONE) status = doserr::WRITE_FAULT;
    slot = DosOpenFile{};
    return status;
}

void Unbind(DosFile& file) {
    if (DosOpenFile* slot = SlotOf(file)) CloseSlot(*slot);
    file.Handle = NO_HANDLE;
    file.Serial = 0;
}

// Opens hostPath with flags and binds it to file if what was opened is still writable:
// the file may have changed between the check by name and the open. A file the open itself
// created (O_CREAT with O_EXCL) is this program's own, and its descriptor writes whatever
// mode a restrictive umask gave it.
DosStatus OpenChecked(const std::string& hostPath, int flags, DosFile& file) {
    const int fd = open(hostPath.c_str(), flags, NEW_FILE_MODE);
    if (fd < 0) return StatusFromErrno(errno, doserr::ACCESS_DENIED);
    const bool created = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (!created && !Writable(info))) {
        close(fd);
        return doserr::ACCESS_DENIED;
    }
    Bind(file, fd);
    return doserr::NONE;
}

// A write past the file size limit raises SIGXFSZ, whose default ends the process; a DOS
// program gets a failed write instead.
void IgnoreFileSizeSignal() {
    static bool ignored = false;
    if (ignored) return;
    signal(SIGXFSZ, SIG_IGN);
    ignored = true;
}

}  // namespace

void ResetDos() {
    for (DosOpenFile& slot : Dos.Files) {
        if (slot.Fd >= 0) CloseSlot(slot);
    }
    Dos.Files.clear();
    // NextSerial keeps counting, so handles from before the reset stay stale.
}

int DosOpenFileCount() {
    int count = 0;
    for (const DosOpenFile& slot : Dos.Files) {
        if (slot.Fd >= 0) ++count;
    }
    return count;
}

bool DosFileIsOpen(const DosFile& file) {
    return SlotOf(file) != nullptr;
}

DosStatus DosOpen(const std::string& path, DosFile& file) {
    Unbind(file);
    file.Path = path;
    const std::string wanted = HostPath(path);
    std::string host;
    if (!ResolveExisting(wanted, host)) return doserr::FILE_NOT_FOUND;
    struct stat info = {};
    if (stat(host.c_str(), &info) != 0) return StatusFromErrno(errno, doserr::FILE_NOT_FOUND);
    if (!Writable(info)) return doserr::ACCESS_DENIED;
    return OpenChecked(host, OPEN_FLAGS, file);
}

DirectoryCheck DosCheckDirectory(const std::string& path) {
    std::string host;
    if (!ResolveExisting(HostPath(path), host)) return DirectoryCheck::Missing;
    struct stat info = {};
    if (stat(host.c_str(), &info) != 0) return DirectoryCheck::Missing;
    if (!S_ISDIR(info.st_mode)) return DirectoryCheck::NotADirectory;
    if (access(host.c_str(), W_OK | X_OK) != 0) return DirectoryCheck::NotWritable;
    return DirectoryCheck::Writable;
}

DosStatus DosCreate(const std::string& path, DosFile& file) {
    Unbind(file);
    file.Path = path;
    const std::string wanted = HostPath(path);
    std::string host;
    if (!ResolveExisting(wanted, host)) {
        // O_EXCL: never follow a link planted meanwhile to create a file somewhere else.
        return OpenChecked(wanted, OPEN_FLAGS | O_CREAT | O_EXCL, file);
    }
    struct stat info = {};
    // A name that exists but cannot be followed is a dangling link.
    if (stat(host.c_str(), &info) != 0 || !Writable(info)) return doserr::ACCESS_DENIED;
    return OpenChecked(host, OPEN_FLAGS | O_TRUNC, file);
}

DosStatus DosOpenPlain(const std::string& path, DosFile& file) {
    Unbind(file);
    file.Path = path;
    std::string host;
    struct stat looked = {};
    const DosStatus status = ResolvePlain(HostPath(path), host, looked);
    if (status != doserr::NONE) return status;
    if (!Writable(looked)) return doserr::ACCESS_DENIED;
    // The name may have been swapped for a link or a FIFO since it was looked at: the open
    // does not follow a link, does not wait for a FIFO's other end, and what it opened has
    // to be the very file that was looked at.
    const int fd = open(host.c_str(), OPEN_FLAGS | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? doserr::FILE_NOT_FOUND : doserr::ACCESS_DENIED;
    struct stat opened = {};
    if (fstat(fd, &opened) != 0 || !Writable(opened) || opened.st_dev != looked.st_dev ||
        opened.st_ino != looked.st_ino || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return doserr::ACCESS_DENIED;
    }
    Bind(file, fd);
    return doserr::NONE;
}

DosStatus DosCreateNew(const std::string& path, DosFile& file) {
    Unbind(file);
    file.Path = path;
    return OpenChecked(HostPath(path), OPEN_FLAGS | O_CREAT | O_EXCL | O_NOFOLLOW, file);
}

DosStatus DosClose(DosFile& file) {
    DosOpenFile* slot = SlotOf(file);
    file.Handle = NO_HANDLE;
    file.Serial = 0;
    if (slot == nullptr) return doserr::INVALID_HANDLE;
    return CloseSlot(*slot);
}

DosStatus DosSeek(DosFile& file, int32_t offset) {
    DosOpenFile* slot = SlotOf(file);
    if (slot == nullptr) return doserr::INVALID_HANDLE;
    if (offset < 0) return doserr::SEEK_ERROR;
    if (lseek(slot->Fd, offset, SEEK_SET) < 0) return doserr::SEEK_ERROR;
    return doserr::NONE;
}

DosStatus DosRead(DosFile& file, void* buffer, uint16_t count, uint16_t& bytesRead) {
    bytesRead = 0;
    DosOpenFile* slot = SlotOf(file);
    if (slot == nullptr) return doserr::INVALID_HANDLE;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (bytesRead < count) {
        const ssize_t n = read(slot->Fd, bytes + bytesRead, count - bytesRead);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return StatusFromErrno(errno, doserr::READ_FAULT);
        if (n == 0) break;  // end of file
        bytesRead = static_cast<uint16_t>(bytesRead + n);
    }
    return doserr::NONE;
}

DosStatus DosWrite(DosFile& file, const void* buffer, uint16_t count, uint16_t& bytesWritten) {
    bytesWritten = 0;
    DosOpenFile* slot = SlotOf(file);
    if (slot == nullptr) return doserr::INVALID_HANDLE;
    IgnoreFileSizeSignal();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (bytesWritten < count) {
        const ssize_t n = write(slot->Fd, bytes + bytesWritten, count - bytesWritten);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return StatusFromErrno(errno, doserr::WRITE_FAULT);
        if (n == 0) return doserr::DISK_FULL;
        bytesWritten = static_cast<uint16_t>(bytesWritten + n);
    }
    return doserr::NONE;
}

DosStatus DosFileLength(DosFile& file, uint64_t& length) {
    DosOpenFile* slot = SlotOf(file);
    if (slot == nullptr) return doserr::INVALID_HANDLE;
    struct stat info = {};
    if (fstat(slot->Fd, &info) != 0) return StatusFromErrno(errno, doserr::GENERAL_FAILURE);
    length = static_cast<uint64_t>(info.st_size);
    return doserr::NONE;
}

DosStatus DosPosition(DosFile& file, uint64_t& position) {
    DosOpenFile* slot = SlotOf(file);
    if (slot == nullptr) return doserr::INVALID_HANDLE;
    const off_t at = lseek(slot->Fd, 0, SEEK_CUR);
    if (at < 0) return doserr::SEEK_ERROR;
    position = static_cast<uint64_t>(at);
    return doserr::NONE;
}

DosStatus DosSetFileTime(DosFile& file, uint32_t packed) {
    DosOpenFile* slot = SlotOf(file);
    if (slot == nullptr) return doserr::INVALID_HANDLE;
    time_t stamp = 0;
    if (!HostTimeFromDos(packed, stamp)) return doserr::GENERAL_FAILURE;
    slot->Stamp = stamp;
    slot->StampPending = true;
    return doserr::NONE;
}

DosStatus DosFreeSpace(uint64_t& bytes) {
    return DosFreeSpaceAt(".", bytes);
}

DosStatus DosFreeSpaceAt(const std::string& path, uint64_t& bytes) {
    const std::string host = path.empty() ? std::string(1, '.') : HostPath(path);
    struct statvfs info = {};
    if (statvfs(host.c_str(), &info) != 0) return StatusFromErrno(errno, doserr::GENERAL_FAILURE);
    bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return doserr::NONE;
}

}  // namespace platform
