// The host's serial devices, as a person choosing what to wire a COM port to wants to see
// them: which adapter is which (stable by-id names, driver, USB identity, a built-in UART's
// address) and whether another program has one already.
//
// Nothing here opens a device. Opening a tty raises DTR and RTS and dropping the last
// opener lowers them (with HUPCL), which resets many boards and can hang up a modem, so
// everything comes from sysfs, /dev/serial/by-id, the lock-file folders and /proc. Every
// path is read under a root folder ("/" on a real machine) so a test can build a small fake
// tree instead.
#pragma once

#include <string>
#include <vector>

namespace platform {

// A program that holds a device: a UUCP lock file with a live pid, an flock on the device
// node (as picocom and Dorvak take it, seen in /proc/locks), or an open descriptor seen in
// /proc/PID/fd (only for processes this user may look into). Lock files are read only when
// they are small plain files: the lock folders are writable by every user.
struct PortHolder {
    int Pid = 0;
    std::string Program;  // /proc/PID/comm, control characters replaced; empty if unreadable
};

struct SerialPort {
    std::string Path;               // "/dev/ttyUSB0"
    std::vector<std::string> ById;  // "/dev/serial/by-id/usb-..." links to it, sorted
    std::string Driver;             // "ftdi_sio", "cdc_acm", "serial" (a built-in UART)
    std::string UsbId;              // "0403:6001", empty for a device not on USB
    std::string UsbSerial, Manufacturer, Product;  // as the device reports them (may be empty)
    std::string Uart;                              // a built-in UART: "16550A at 0x3F8 irq 4"
    bool NoUart = false;              // a serial-core port with no chip found behind it
    bool KernelConsole = false;       // console= on the kernel's command line names it
    std::vector<PortHolder> Holders;  // by pid, each once
    // Its lock files that are no lock file, left unread:
    // "lock file /run/lock/LCK..ttyS0 is a FIFO (not read)"
    std::vector<std::string> LockNotes;
};

// The serial devices under root: every tty in sys/class/tty with a device behind it, except
// serial-core ports whose UART type is unknown (the kernel's placeholder ttyS slots). Those,
// and ttys with no device at all (consoles), are listed only when wired names their path
// ("/dev/ttyS1"), with NoUart set. Pseudo-terminals are not in sys/class/tty. Sorted by
// name, numbers in numeric order (ttyS2 before ttyS10). Unreadable parts are left empty.
std::vector<SerialPort> ListSerialPorts(const std::string& root,
                                        const std::vector<std::string>& wired);

// One line for a device, its path first so that the line can be pasted after DORVAK_COMn=;
// the rest follows a shell comment mark:
//   /dev/ttyUSB0  # ftdi_sio, USB 0403:6001 "FTDI" "FT232R USB UART" serial A1B2C3, ...
// A console of the kernel's says so ("the kernel's console") before who holds it.
std::string SerialPortLine(const SerialPort& port);

// Whether path names something under root (a stat, nothing opened).
bool HostPathExists(const std::string& root, const std::string& path);

}  // namespace platform
