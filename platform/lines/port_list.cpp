#include "platform/lines/port_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace platform {

namespace {

namespace fs = std::filesystem;

// serial_core's port types for the chips a PC card carries; 0 is "no UART found".
constexpr int UART_TYPE_UNKNOWN = 0;
struct UartType {
    int Type;
    const char* Name;
};
constexpr UartType UART_TYPES[] = {{1, "8250"},  {2, "16450"},   {3, "16550"}, {4, "16550A"},
                                   {6, "16650"}, {7, "16650V2"}, {8, "16750"}, {10, "16C950"}};

// How far up sysfs a device's USB parent or driver may be: a tty of a USB adapter sits two
// or three levels below the USB device; deeper chains are not serial adapters.
constexpr int MAX_PARENT_LEVELS = 8;

std::string Under(const std::string& root, const std::string& path) {
    if (root.empty() || root == "/") return path;
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + path;
}

// Names and strings that came from a device or another process reach a terminal: control
// characters (C0, DEL and C1 in UTF-8) become '?', so none can move the cursor, end the
// line or the comment, or start an escape sequence.
std::string Printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            out += '?';
            ++i;
        } else {
            out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

// The most read of a sysfs attribute or a process's name, and of /proc/locks.
constexpr size_t SMALL_FILE_MOST = 256;
constexpr size_t PROC_LOCKS_MOST = 1 << 20;
// The kernel's command line is a few KiB at most.
constexpr size_t KERNEL_COMMAND_LINE_MOST = 1 << 16;
// A lock file holds a pid (ten digits and a newline, or four bytes) and perhaps a name or
// two after it; anything longer is no lock file, and is not read.
constexpr off_t LOCK_FILE_MOST = 128;

// What is at a path, and its first bytes when it is a plain file. Only a plain file is ever
// opened, without following a link and without waiting: the lock folders are writable by
// every user, and one can leave there a FIFO (an open for reading waits for a writer for
// ever) or a link to a device (opening a tty raises DTR and RTS).
struct PlainFile {
    bool Found = false;  // something is there (lstat)
    mode_t Type = 0;     // its S_IFMT bits
    std::string Text;    // a plain file's first bytes, at most those asked for
};

PlainFile ReadPlainFile(const fs::path& path, size_t most) {
    PlainFile file;
    struct stat node {};
    if (lstat(path.c_str(), &node) != 0) return file;
    file.Found = true;
    file.Type = node.st_mode & S_IFMT;
    if (!S_ISREG(node.st_mode)) return file;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) file.Type = S_IFLNK;  // made a link since the look
        return file;
    }
    // Replaced by something else since the look: that is what is there, unread.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != node.st_dev ||
        opened.st_ino != node.st_ino) {
        file.Type = opened.st_mode & S_IFMT;
        close(fd);
        return file;
    }
    file.Text.resize(most);
    size_t got = 0;
    while (got < most) {
        ssize_t n = read(fd, file.Text.data() + got, most - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    file.Text.resize(got);
    return file;
}

// A small sysfs or /proc file, its trailing newline and spaces gone; empty if unreadable or
// not a plain file.
std::string ReadSmallFile(const fs::path& path) {
    std::string text = ReadPlainFile(path, SMALL_FILE_MOST).Text;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

std::string NodeKind(mode_t type) {
    switch (type) {
        case S_IFIFO:
            return "a FIFO";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFDIR:
            return "a folder";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "not a plain file";
    }
}

bool ParseInt(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0';
}

// ttyS2 before ttyS10: names compare by their text, then by their trailing number.
bool NaturalLess(const std::string& a, const std::string& b) {
    auto split = [](const std::string& s) {
        size_t digits = s.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
            --digits;
        long number = -1;
        if (digits < s.size()) number = std::strtol(s.c_str() + digits, nullptr, 10);
        return std::make_pair(s.substr(0, digits), number);
    };
    return split(a) < split(b);
}

// The driver that owns the hardware: the first driver up the device's chain that is not the
// kernel's generic serial-core port or controller (its bus is "serial-base"). This walk and
// the next stay below top, the sys folder.
std::string DriverOf(fs::path device, const fs::path& top) {
    std::error_code ec;
    for (int level = 0; level < MAX_PARENT_LEVELS && device != top; ++level) {
        fs::path link = fs::read_symlink(device / "driver", ec);
        if (!ec && link.generic_string().find("/serial-base/") == std::string::npos)
            return Printable(link.filename().string());
        device = device.parent_path();
    }
    return "";
}

// The USB device a tty hangs off: the nearest folder up the chain with an idVendor.
void ReadUsbParent(fs::path device, const fs::path& top, SerialPort& port) {
    for (int level = 0; level < MAX_PARENT_LEVELS && device != top; ++level) {
        std::string vendor = ReadSmallFile(device / "idVendor");
        if (!vendor.empty()) {
            port.UsbId = Printable(vendor + ":" + ReadSmallFile(device / "idProduct"));
            port.UsbSerial = Printable(ReadSmallFile(device / "serial"));
            port.Manufacturer = Printable(ReadSmallFile(device / "manufacturer"));
            port.Product = Printable(ReadSmallFile(device / "product"));
            return;
        }
        device = device.parent_path();
    }
}

std::string UartText(long type, const fs::path& ttyDir) {
    std::string text = "UART type " + std::to_string(type);
    for (const UartType& t : UART_TYPES)
        if (t.Type == type) text = t.Name;
    std::string address = Printable(ReadSmallFile(ttyDir / "port"));
    long irq = 0;
    if (!address.empty() && address != "0x0") text += " at " + address;
    if (ParseInt(ReadSmallFile(ttyDir / "irq"), irq) && irq > 0)
        text += " irq " + std::to_string(irq);
    return text;
}

// device name ("ttyUSB0") -> its /dev/serial/by-id links, which udev makes as ../../NAME.
std::map<std::string, std::vector<std::string>> ReadById(const std::string& root) {
    std::map<std::string, std::vector<std::string>> byName;
    std::error_code ec;
    for (fs::directory_iterator it(Under(root, "/dev/serial/by-id"), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkError;
        fs::path target = fs::read_symlink(it->path(), linkError);
        if (linkError) continue;
        byName[target.filename().string()].push_back("/dev/serial/by-id/" +
                                                     Printable(it->path().filename().string()));
    }
    for (auto& [name, links] : byName)
        std::sort(links.begin(), links.end());
    return byName;
}

bool ProcessAlive(const std::string& root, long pid) {
    std::error_code ec;
    return pid > 0 && fs::is_directory(Under(root, "/proc/" + std::to_string(pid)), ec);
}

// A UUCP lock file holds the owner's pid as ten ASCII digits, or as a binary int in the
// oldest form.
long LockFilePid(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t start = text.find_first_not_of(' ');
    long pid = 0;
    if (start != std::string::npos && ParseInt(text.substr(start), pid)) return pid;
    if (text.size() == sizeof(int32_t)) {
        int32_t binary = 0;
        std::memcpy(&binary, text.data(), sizeof binary);
        return binary;
    }
    return 0;
}

// The live owners of the device's lock files, and a note for each lock file that is no
// lock file (a FIFO, a link, a huge file), which is left unread. /var/lock is most often
// a link to /run/lock: the same file is looked at once.
void AddLockFileHolders(const std::string& root, const std::string& name, std::vector<long>& pids,
                        std::vector<std::string>& notes) {
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const char* folder : {"/run/lock/", "/var/lock/"}) {
        std::string path = folder + ("LCK.." + name);
        struct stat node {};
        if (lstat(Under(root, path).c_str(), &node) != 0) continue;
        if (!seen.insert({node.st_dev, node.st_ino}).second) continue;
        std::string shown = "lock file " + Printable(path) + " is ";
        if (S_ISREG(node.st_mode) && node.st_size > LOCK_FILE_MOST) {
            notes.push_back(shown + std::to_string(node.st_size) + " bytes (not read)");
            continue;
        }
        PlainFile file = ReadPlainFile(Under(root, path), static_cast<size_t>(LOCK_FILE_MOST));
        if (!file.Found) continue;
        if (file.Type != S_IFREG) {
            notes.push_back(shown + NodeKind(file.Type) + " (not read)");
            continue;
        }
        long pid = LockFilePid(file.Text);
        if (ProcessAlive(root, pid)) pids.push_back(pid);
    }
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 00:06:90 0 EOF", the file's device as hex
// major:minor and its inode, the owner's pid before it; "->" marks a waiter, not a holder.
void AddFlockHolders(const std::string& root, const std::string& devicePath,
                     std::vector<long>& pids) {
    struct stat node {};
    if (stat(Under(root, devicePath).c_str(), &node) != 0) return;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long>(node.st_ino));
    std::istringstream locks(ReadPlainFile(Under(root, "/proc/locks"), PROC_LOCKS_MOST).Text);
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        if (words.size() < 6 || words[1] == "->" || words[5] != wanted) continue;
        long pid = 0;
        if (ParseInt(words[4], pid) && pid > 0) pids.push_back(pid);
    }
}

// Processes with the device open; /proc/PID/fd of another user's process is not readable
// without privileges, so those are seen only through their locks.
void AddOpenHolders(const std::string& root, const std::string& devicePath,
                    std::vector<long>& pids) {
    std::error_code ec;
    for (fs::directory_iterator proc(Under(root, "/proc"), ec), end; !ec && proc != end;
         proc.increment(ec)) {
        long pid = 0;
        if (!ParseInt(proc->path().filename().string(), pid)) continue;
        std::error_code fdError;
        for (fs::directory_iterator fd(proc->path() / "fd", fdError); !fdError && fd != end;
             fd.increment(fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd->path(), linkError) == devicePath && !linkError) {
                pids.push_back(pid);
                break;
            }
        }
    }
}

std::vector<PortHolder> HoldersOf(const std::string& root, const std::string& name,
                                  std::vector<std::string>& lockNotes) {
    std::string devicePath = "/dev/" + name;
    std::vector<long> pids;
    AddLockFileHolders(root, name, pids, lockNotes);
    AddFlockHolders(root, devicePath, pids);
    AddOpenHolders(root, devicePath, pids);
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<PortHolder> holders;
    for (long pid : pids)
        holders.push_back(
            {static_cast<int>(pid),
             Printable(ReadSmallFile(Under(root, "/proc/" + std::to_string(pid) + "/comm")))});
    return holders;
}

// The ttys the kernel writes its messages to: each console= on its command line names one
// ("console=ttyS0,115200n8"). Values may be quoted, and what follows a lone "--" is for
// init, not the kernel.
std::set<std::string> KernelConsoles(const std::string& root) {
    std::string line = ReadPlainFile(Under(root, "/proc/cmdline"), KERNEL_COMMAND_LINE_MOST).Text;
    std::vector<std::string> words(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (!words.back().empty()) words.emplace_back();
        } else {
            words.back() += c;
        }
    }
    std::set<std::string> consoles;
    for (const std::string& word : words) {
        if (word == "--") break;
        if (!word.starts_with("console=")) continue;
        std::string name = word.substr(8);
        name = name.substr(0, name.find(','));
        if (!name.empty()) consoles.insert(name);
    }
    return consoles;
}

}  // namespace

std::vector<SerialPort> ListSerialPorts(const std::string& root,
                                        const std::vector<std::string>& wired) {
    auto byId = ReadById(root);
    auto consoles = KernelConsoles(root);
    std::error_code topError;
    fs::path top = fs::canonical(Under(root, "/sys"), topError);
    std::vector<std::pair<std::string, SerialPort>> found;
    std::error_code ec;
    for (fs::directory_iterator it(Under(root, "/sys/class/tty"), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        SerialPort port;
        port.Path = "/dev/" + Printable(name);
        bool isWired = std::find(wired.begin(), wired.end(), port.Path) != wired.end();
        std::error_code deviceError;
        fs::path device = fs::canonical(it->path() / "device", deviceError);
        long type = -1;
        bool typeKnown = ParseInt(ReadSmallFile(it->path() / "type"), type);
        // Consoles and the kernel's placeholder ttyS slots have no chip behind them.
        port.NoUart = deviceError || (typeKnown && type == UART_TYPE_UNKNOWN);
        if (port.NoUart && !isWired) continue;
        if (!deviceError && !topError) {
            port.Driver = DriverOf(device, top);
            ReadUsbParent(device, top, port);
        }
        if (type > UART_TYPE_UNKNOWN && port.UsbId.empty()) port.Uart = UartText(type, it->path());
        if (auto links = byId.find(name); links != byId.end()) port.ById = links->second;
        port.KernelConsole = consoles.contains(name);
        port.Holders = HoldersOf(root, name, port.LockNotes);
        found.emplace_back(name, std::move(port));
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return NaturalLess(a.first, b.first); });
    std::vector<SerialPort> ports;
    for (auto& [name, port] : found)
        ports.push_back(std::move(port));
    return ports;
}

std::string SerialPortLine(const SerialPort& port) {
    std::vector<std::string> parts;
    if (!port.Driver.empty()) parts.push_back(port.Driver);
    if (!port.UsbId.empty()) {
        std::string usb = "USB " + port.UsbId;
        if (!port.Manufacturer.empty()) usb += " \"" + port.Manufacturer + "\"";
        if (!port.Product.empty()) usb += " \"" + port.Product + "\"";
        if (!port.UsbSerial.empty()) usb += " serial " + port.UsbSerial;
        parts.push_back(usb);
    }
    if (!port.Uart.empty()) parts.push_back(port.Uart);
    if (port.NoUart) parts.push_back("no UART behind it");
    for (const std::string& link : port.ById)
        parts.push_back(link);
    if (port.KernelConsole) parts.push_back("the kernel's console");
    for (size_t i = 0; i < port.Holders.size(); ++i) {
        const PortHolder& h = port.Holders[i];
        std::string who = h.Program.empty() ? "pid " + std::to_string(h.Pid)
                                            : h.Program + " (pid " + std::to_string(h.Pid) + ")";
        parts.push_back((i == 0 ? "in use by " : "and by ") + who);
    }
    for (const std::string& note : port.LockNotes)
        parts.push_back(note);
    std::string line = port.Path;
    for (size_t i = 0; i < parts.size(); ++i)
        line += (i == 0 ? "  # " : ", ") + parts[i];
    return line;
}

bool HostPathExists(const std::string& root, const std::string& path) {
    struct stat node {};
    return stat(Under(root, path).c_str(), &node) == 0;
}

}  // namespace platform
