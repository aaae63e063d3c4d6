// Directory searches: DOS wildcards and case-blind names over the host's directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"

namespace platform {

namespace {

constexpr uint64_t LARGEST_DOS_FILE = 0xFFFFFFFFu;

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameLetter(char a, char b) {
    return UpperAscii(a) == UpperAscii(b);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!SameLetter(a[i], b[i])) return false;
    }
    return true;
}

// Glob matching of `*` and `?`. On a mismatch only the latest `*` is retried one character
// further on, which is enough for these two wildcards and keeps the work linear in practice.
bool MatchWildcards(const std::string& pattern, const std::string& name) {
    size_t p = 0;
    size_t n = 0;
    size_t starAt = std::string::npos;
    size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || SameLetter(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::string::npos) {
            p = starAt + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void SplitPath(const std::string& hostPath, std::string& directory, std::string& name) {
    const size_t slash = hostPath.rfind('/');
    // Built with std::string(n, c): GCC 12 at -O2 takes assigning a short literal here for
    // an overlapping copy and warns.
    if (slash == std::string::npos) {
        directory = std::string(1, '.');
        name = hostPath;
    } else {
        directory = slash == 0 ? std::string(1, '/') : hostPath.substr(0, slash);
        name = hostPath.substr(slash + 1);
    }
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// A better pick among several matches: the exact spelling first, then byte order, so that
// the answer does not depend on the order the host lists a directory in.
bool Preferred(const std::string& candidate, const std::string& best, const std::string& wanted) {
    const bool candidateExact = candidate == wanted;
    const bool bestExact = best == wanted;
    if (candidateExact != bestExact) return candidateExact;
    return candidate < best;
}

bool HasWildcards(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// Follows links unless told not to; only the strict (receiving) lookup says so. A name that
// starts with a dot is hidden unless what is looked for starts with one too, as the shell
// hides it from "*" but not from ".*" or ".profile".
bool StatOrdinary(int directoryFd, const char* name, struct stat& info, bool followLinks,
                  bool showHidden) {
    if (name[0] == '.' && !showHidden) return false;
    if (fstatat(directoryFd, name, &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(info.st_mode);
}

struct DirectoryScan {
    bool Opened = false;
    bool Found = false;
    std::string Name;
    struct stat Info = {};
};

// Scans directory for the preferred ordinary file that accepts() lets through.
template <typename Accept>
DirectoryScan ScanDirectory(const std::string& directory, const std::string& wanted, Accept accepts,
                            bool followLinks = true) {
    DirectoryScan scan;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return scan;
    scan.Opened = true;
    const bool showHidden = wanted.starts_with('.');
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (!accepts(name)) continue;
        if (scan.Found && !Preferred(name, scan.Name, wanted)) continue;
        struct stat info = {};
        if (!StatOrdinary(dirfd(listing), entry->d_name, info, followLinks, showHidden)) continue;
        scan.Found = true;
        scan.Name = name;
        scan.Info = info;
    }
    closedir(listing);
    return scan;
}

}  // namespace

std::string HostPath(const std::string& dosPath) {
    std::string host = dosPath;
    for (char& c : host) {
        if (c == '\\') c = '/';
    }
    return host;
}

bool DosNameMatches(const std::string& pattern, const std::string& name) {
    if (MatchWildcards(pattern, name)) return true;
    // DOS reads "NAME.*" as any extension or none: README.* finds README, *.* finds all.
    const bool anyExtension = pattern.size() >= 2 && pattern.ends_with(".*");
    if (anyExtension && name.find('.') == std::string::npos) {
        return MatchWildcards(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

bool ResolveExisting(const std::string& hostPath, std::string& resolved) {
    struct stat info = {};
    if (lstat(hostPath.c_str(), &info) == 0) {
        resolved = hostPath;
        return true;
    }
    std::string directory;
    std::string name;
    SplitPath(hostPath, directory, name);
    if (name.empty()) return false;
    const DirectoryScan scan = ScanDirectory(directory, name, [&](const std::string& entry) {
        return SameNameIgnoringCase(entry, name);
    });
    if (!scan.Found) return false;
    resolved = JoinPath(directory, scan.Name);
    return true;
}

uint16_t ResolvePlain(const std::string& hostPath, std::string& resolved, struct stat& info) {
    if (lstat(hostPath.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return doserr::ACCESS_DENIED;
        resolved = hostPath;
        return doserr::NONE;
    }
    std::string directory;
    std::string name;
    SplitPath(hostPath, directory, name);
    if (name.empty()) return doserr::FILE_NOT_FOUND;
    const DirectoryScan scan = ScanDirectory(
        directory, name,
        [&](const std::string& entry) { return SameNameIgnoringCase(entry, name); }, false);
    if (!scan.Found) return doserr::FILE_NOT_FOUND;
    resolved = JoinPath(directory, scan.Name);
    info = scan.Info;
    return doserr::NONE;
}

DosStatus DosFindAll(const std::string& pattern, std::vector<DosFindResult>& found) {
    std::string directory;
    std::string wanted;
    SplitPath(HostPath(pattern), directory, wanted);
    found.clear();
    if (wanted.empty()) return doserr::FILE_NOT_FOUND;
    if (!HasWildcards(wanted)) {
        DosFindResult one;
        const DosStatus status = DosFindFirst(pattern, one);
        if (status == doserr::NONE) found.push_back(one);
        return status;
    }
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return doserr::PATH_NOT_FOUND;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat info = {};
        if (!DosNameMatches(wanted, name)) continue;
        if (!StatOrdinary(dirfd(listing), entry->d_name, info, true, wanted.starts_with('.')))
            continue;
        const auto size = static_cast<uint64_t>(info.st_size);
        found.push_back({name,
                         static_cast<uint32_t>(size > LARGEST_DOS_FILE ? LARGEST_DOS_FILE : size),
                         DosTimeFromHost(info.st_mtime)});
    }
    closedir(listing);
    std::sort(found.begin(), found.end(),
              [](const DosFindResult& a, const DosFindResult& b) { return a.Name < b.Name; });
    return found.empty() ? doserr::FILE_NOT_FOUND : doserr::NONE;
}

DosStatus DosFindPlain(const std::string& path, DosFindResult& found) {
    std::string resolved;
    struct stat info = {};
    const DosStatus status = ResolvePlain(HostPath(path), resolved, info);
    if (status != doserr::NONE) return status;
    std::string directory;
    SplitPath(resolved, directory, found.Name);
    const auto size = static_cast<uint64_t>(info.st_size);
    found.Size = static_cast<uint32_t>(size > LARGEST_DOS_FILE ? LARGEST_DOS_FILE : size);
    found.Time = DosTimeFromHost(info.st_mtime);
    return doserr::NONE;
}

DosStatus DosFindFirst(const std::string& pattern, DosFindResult& found) {
    std::string directory;
    std::string wanted;
    SplitPath(HostPath(pattern), directory, wanted);
    if (wanted.empty()) return doserr::FILE_NOT_FOUND;
    const DirectoryScan scan = ScanDirectory(
        directory, wanted, [&](const std::string& entry) { return DosNameMatches(wanted, entry); });
    if (!scan.Opened) return doserr::PATH_NOT_FOUND;
    if (!scan.Found) return doserr::FILE_NOT_FOUND;
    found.Name = scan.Name;
    const auto size = static_cast<uint64_t>(scan.Info.st_size);
    found.Size = static_cast<uint32_t>(size > LARGEST_DOS_FILE ? LARGEST_DOS_FILE : size);
    found.Time = DosTimeFromHost(scan.Info.st_mtime);
    return doserr::NONE;
}

}  // namespace platform
