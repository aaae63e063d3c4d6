// dorvak --ports on a fake host tree: sysfs, /dev/serial/by-id, lock files and /proc as the
// kernel and the usual serial programs leave them, read under a temporary root.
#include "shell/ports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/lines/port_list.h"

namespace {

namespace fs = std::filesystem;

class FakeHost : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dorvak-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }
    void File(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(Root + path).parent_path());
        std::ofstream(Root + path, std::ios::binary) << content;
    }
    void Link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(Root + path).parent_path());
        fs::create_symlink(target, Root + path);
    }
    // The /proc/locks field the kernel writes for an flock on the node: hex major:minor of
    // its file system, then the inode.
    std::string LockField(const std::string& path) {
        struct stat node {};
        EXPECT_EQ(stat((Root + path).c_str(), &node), 0);
        char field[64];
        std::snprintf(field, sizeof field, "%02x:%02x:%lu", major(node.st_dev), minor(node.st_dev),
                      static_cast<unsigned long>(node.st_ino));
        return field;
    }
    // Two USB adapters (an FTDI one behind usb-serial, a CDC ACM board), a built-in 16550
    // on a kernel with serial-base ports, the kernel's placeholder ttyS slots, a console and
    // a pseudo-terminal; minicom holds the board by a lock file, picocom the FTDI adapter by
    // flock (and has it open), screen has the built-in port open.
    void BuildHost() {
        const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
        File(usb + "/1-1/idVendor", "0403\n");
        File(usb + "/1-1/idProduct", "6001\n");
        File(usb + "/1-1/serial", "A1B2C3\n");
        File(usb + "/1-1/manufacturer", "FTDI\n");
        File(usb + "/1-1/product", "FT232R USB UART\n");
        Link(usb + "/1-1/1-1:1.0/ttyUSB0/driver",
             "../../../../../../bus/usb-serial/drivers/ftdi_sio");
        Link("/sys/class/tty/ttyUSB0/device", "../../.." + usb.substr(4) + "/1-1/1-1:1.0/ttyUSB0");
        File(usb + "/1-2/idVendor", "2341\n");
        File(usb + "/1-2/idProduct", "0043\n");
        File(usb + "/1-2/serial", "85735313\n");
        File(usb + "/1-2/manufacturer", "Arduino (www.arduino.cc)\n");
        File(usb + "/1-2/product", "Uno\x1b[2J\n");  // a device's string is outside input
        Link(usb + "/1-2/1-2:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
        Link("/sys/class/tty/ttyACM0/device", "../../.." + usb.substr(4) + "/1-2/1-2:1.0");

        Link("/sys/devices/pnp0/00:01/driver", "../../../bus/pnp/drivers/serial");
        Link("/sys/devices/pnp0/00:01/00:01:0/driver", "../../../../bus/serial-base/drivers/ctrl");
        Link("/sys/devices/pnp0/00:01/00:01:0/00:01:0.0/driver",
             "../../../../../bus/serial-base/drivers/port");
        Link("/sys/class/tty/ttyS0/device", "../../../devices/pnp0/00:01/00:01:0/00:01:0.0");
        File("/sys/class/tty/ttyS0/type", "4\n");
        File("/sys/class/tty/ttyS0/port", "0x3F8\n");
        File("/sys/class/tty/ttyS0/irq", "4\n");
        Link("/sys/devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
        for (const char* slot : {"ttyS1", "ttyS2", "ttyS3"}) {
            Link(std::string("/sys/class/tty/") + slot + "/device",
                 "../../../devices/platform/serial8250");
            File(std::string("/sys/class/tty/") + slot + "/type", "0\n");
        }
        File("/sys/class/tty/tty0/dev", "4:0\n");
        File("/sys/class/tty/ptmx/dev", "5:2\n");
        for (const char* node : {"ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS3", "pts/3"})
            File(std::string("/dev/") + node, "");
        Link("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "../../ttyUSB0");
        Link("/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85735313-if00", "../../ttyACM0");

        File("/run/lock/LCK..ttyACM0", "      4242\n");
        File("/proc/4242/comm", "minicom\n");
        File("/run/lock/LCK..ttyS0", "  99999999\n");  // stale: no such process
        std::string flocked = LockField("/dev/ttyUSB0");
        File("/proc/locks", "1: FLOCK  ADVISORY  WRITE 5151 " + flocked + " 0 EOF\n" +
                                "1: -> FLOCK  ADVISORY  WRITE 6000 " + flocked + " 0 EOF\n" +
                                "2: FLOCK  ADVISORY  WRITE 7000 " + LockField("/dev/ttyS1") +
                                " 0 EOF\n" + "3: POSIX  ADVISORY  WRITE 7100 00:00:1 0 EOF\n");
        File("/proc/5151/comm", "picocom\n");
        Link("/proc/5151/fd/3", "/dev/ttyUSB0");
        File("/proc/6161/comm", "screen\n");
        Link("/proc/6161/fd/0", "/dev/pts/3");
        Link("/proc/6161/fd/5", "/dev/ttyS0");
    }

    std::string Root;
};

TEST_F(FakeHost, OneLinePerDeviceWithWhatIdentifiesItAndWhoHoldsIt) {
    BuildHost();
    ComSetting coms[4] = {{"/dev/ttyUSB0,clocal", true},
                          {"/dev/ttyUSB9", true},
                          {"tcp:192.0.2.10:4001", true},
                          {"/dev/ttyS3", false}};
    EXPECT_EQ(PortsReport(Root, coms),
              "COM ports:\n"
              "COM1  /dev/ttyUSB0,clocal  (DORVAK_COM1)\n"
              "COM2  /dev/ttyUSB9  (DORVAK_COM2; /dev/ttyUSB9 is not present)\n"
              "COM3  tcp:192.0.2.10:4001  (DORVAK_COM3)\n"
              "COM4  /dev/ttyS3  (DORVAK_COM4 unset: the default)\n"
              "\n"
              "Serial devices (a line can follow DORVAK_COM1= as it stands):\n"
              "/dev/ttyACM0  # cdc_acm, USB 2341:0043 \"Arduino (www.arduino.cc)\" \"Uno?[2J\" "
              "serial 85735313, /dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85735313-if00, "
              "in use by minicom (pid 4242)\n"
              "/dev/ttyS0  # serial, 16550A at 0x3F8 irq 4, in use by screen (pid 6161)\n"
              "/dev/ttyS3  # serial8250, no UART behind it\n"
              "/dev/ttyUSB0  # ftdi_sio, USB 0403:6001 \"FTDI\" \"FT232R USB UART\" serial A1B2C3, "
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0, "
              "in use by picocom (pid 5151)\n");
}

// A placeholder slot, a console and a bad setting on the wiring side; a device held two
// ways by two programs, one of which is gone from /proc's comm.
TEST_F(FakeHost, WiredPlaceholdersAndSeveralHolders) {
    BuildHost();
    File("/var/lock/LCK..ttyUSB0", "9090\n");
    fs::create_directories(Root + "/proc/9090");  // alive, its comm unreadable
    auto ports = platform::ListSerialPorts(Root, {"/dev/ttyS1", "/dev/tty0", "/dev/ttyS0"});
    std::vector<std::string> lines;
    for (const auto& p : ports)
        lines.push_back(platform::SerialPortLine(p));
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "/dev/tty0  # no UART behind it",
                  "/dev/ttyACM0  # cdc_acm, USB 2341:0043 \"Arduino (www.arduino.cc)\" "
                  "\"Uno?[2J\" serial 85735313, "
                  "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85735313-if00, "
                  "in use by minicom (pid 4242)",
                  "/dev/ttyS0  # serial, 16550A at 0x3F8 irq 4, in use by screen (pid 6161)",
                  "/dev/ttyS1  # serial8250, no UART behind it, in use by pid 7000",
                  "/dev/ttyUSB0  # ftdi_sio, USB 0403:6001 \"FTDI\" \"FT232R USB UART\" "
                  "serial A1B2C3, /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0, "
                  "in use by picocom (pid 5151), and by pid 9090"}));
    ComSetting coms[4] = {{"/dev/ttyUSB0,fast", true}, {"", false}, {"stdio", true}, {"", false}};
    std::string report = PortsReport(Root, coms);
    EXPECT_NE(report.find("COM1  /dev/ttyUSB0,fast  (DORVAK_COM1; unknown option 'fast' "
                          "(clocal, clock=N))\nCOM2  (no line)\nCOM3  stdio  (DORVAK_COM3)\n"),
              std::string::npos)
        << report;
}

// The lock folders are writable by every user. A FIFO there (an open for reading waits for
// a writer for ever), a link to a device (opening a tty raises DTR and RTS) and a file far
// too large to be a lock file are each said to be what they are, and none is opened: a
// writer stands ready at the FIFO, and what it would give, like what the linked device and
// the large file hold, is a live pid that must not be taken for a holder.
TEST_F(FakeHost, LockFilesThatAreNoLockFilesAreSaidAndNeverOpened) {
    BuildHost();
    fs::remove(Root + "/run/lock/LCK..ttyS0");
    ASSERT_EQ(mkfifo((Root + "/run/lock/LCK..ttyS0").c_str(), 0666), 0);
    File("/proc/7777/comm", "intruder\n");
    // A device that answers a read with a pid, as the link would have it read.
    File("/dev/ttyUSB0", "      7777\n");
    Link("/var/lock/LCK..ttyUSB0", "../../dev/ttyUSB0");
    File("/var/lock/LCK..ttyACM0", "      7777\n");
    fs::resize_file(Root + "/var/lock/LCK..ttyACM0", off_t{1} << 30);  // sparse
    // Were the FIFO opened, it would not wait for ever: this writer gives it the pid.
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = open((Root + "/run/lock/LCK..ttyS0").c_str(), O_WRONLY);
        if (fd >= 0 && write(fd, "      7777\n", 11) == 11) close(fd);
        _exit(0);
    }
    auto ports = platform::ListSerialPorts(Root, {});
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    std::vector<std::string> lines;
    for (const auto& p : ports)
        lines.push_back(platform::SerialPortLine(p));
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "/dev/ttyACM0  # cdc_acm, USB 2341:0043 \"Arduino (www.arduino.cc)\" "
                  "\"Uno?[2J\" serial 85735313, "
                  "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85735313-if00, "
                  "in use by minicom (pid 4242), "
                  "lock file /var/lock/LCK..ttyACM0 is 1073741824 bytes (not read)",
                  "/dev/ttyS0  # serial, 16550A at 0x3F8 irq 4, in use by screen (pid 6161), "
                  "lock file /run/lock/LCK..ttyS0 is a FIFO (not read)",
                  "/dev/ttyUSB0  # ftdi_sio, USB 0403:6001 \"FTDI\" \"FT232R USB UART\" "
                  "serial A1B2C3, /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0, "
                  "in use by picocom (pid 5151), "
                  "lock file /var/lock/LCK..ttyUSB0 is a symbolic link (not read)"}));
}

// The kernel's console, named by console= on its command line (/proc/cmdline), is said to
// be one, as a port in use is: a transfer on it meets the kernel's messages, and a login
// prompt perhaps.
TEST_F(FakeHost, TheKernelsConsoleIsSaidToBeOne) {
    struct Row {
        const char* CommandLine;
        std::vector<std::string> Consoles;
    };
    const Row rows[] = {
        {"ro quiet console=ttyS0\n", {"/dev/ttyS0"}},
        {"console=tty0 console=ttyS0,115200n8 console=ttyUSB0", {"/dev/ttyS0", "/dev/ttyUSB0"}},
        {"consoleblank=0 earlycon=uart8250,io,0x3f8,115200", {}},
        // Quoted, it is another parameter's value; after a lone "--" it is init's.
        {"dyndbg=\"console=ttyS0 +p\" -- console=ttyACM0", {}},
        {"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.CommandLine);
        TearDown();
        SetUp();
        BuildHost();
        File("/proc/cmdline", row.CommandLine);
        std::vector<std::string> consoles;
        for (const auto& port : platform::ListSerialPorts(Root, {})) {
            bool said =
                platform::SerialPortLine(port).find(", the kernel's console") != std::string::npos;
            EXPECT_EQ(said, port.KernelConsole) << port.Path;
            if (port.KernelConsole) consoles.push_back(port.Path);
        }
        EXPECT_EQ(consoles, row.Consoles);
    }
    File("/proc/cmdline", "console=ttyS0");
    ComSetting coms[4] = {{"/dev/ttyS0", false}, {"", false}, {"", false}, {"", false}};
    EXPECT_NE(PortsReport(Root, coms)
                  .find("/dev/ttyS0  # serial, 16550A at 0x3F8 irq 4, the kernel's console, "
                        "in use by screen (pid 6161)\n"),
              std::string::npos)
        << PortsReport(Root, coms);
}

TEST_F(FakeHost, NoSerialDevicesIsSaid) {
    File("/sys/class/tty/tty0/dev", "4:0\n");
    File("/sys/class/tty/ptmx/dev", "5:2\n");
    ComSetting coms[4] = {
        {"/dev/ttyS0", false}, {"/dev/ttyS1", false}, {"exec:rz", true}, {"/dev/ttyS3", false}};
    EXPECT_EQ(PortsReport(Root, coms),
              "COM ports:\n"
              "COM1  /dev/ttyS0  (DORVAK_COM1 unset: the default; /dev/ttyS0 is not present)\n"
              "COM2  /dev/ttyS1  (DORVAK_COM2 unset: the default; /dev/ttyS1 is not present)\n"
              "COM3  exec:rz  (DORVAK_COM3)\n"
              "COM4  /dev/ttyS3  (DORVAK_COM4 unset: the default; /dev/ttyS3 is not present)\n"
              "\n"
              "No serial devices found on this machine.\n");
    EXPECT_EQ(PortsReport(Root + "/nothing-here", coms).find("No serial devices found"),
              PortsReport(Root, coms).find("No serial devices found"));
}

// The build folder: DORVAK_BINARY_DIR, else the one this test program was built in
// (build/tests/test_shell), as ctest runs it.
std::string BinaryDir() {
    if (const char* dir = std::getenv("DORVAK_BINARY_DIR"); dir && *dir) return dir;
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().string();
}

// The built program answers --ports on this machine, whatever it has, and ends with 0.
TEST(PortsOption, TheProgramListsAndExitsZero) {
    std::string program = BinaryDir() + "/dorvak";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no program at " << program;
    FILE* out =
        popen(("DORVAK_COM2=tcp:192.0.2.1:1 '" + program + "' --ports </dev/null").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, n);
    int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text.rfind("COM ports:\n", 0), 0u) << text;
    EXPECT_NE(text.find("COM2  tcp:192.0.2.1:1  (DORVAK_COM2)\n"), std::string::npos) << text;
    EXPECT_TRUE(text.find("\nSerial devices") != std::string::npos ||
                text.find("\nNo serial devices found on this machine.\n") != std::string::npos)
        << text;
}

}  // namespace
