#include "shell/ports.h"

#include <cstdlib>
#include <vector>

#include "platform/lines/endpoint.h"
#include "platform/lines/port_list.h"
#include "platform/machine/wiring.h"

namespace {

constexpr int COM_PORTS = 4;

// "COM2  /dev/ttyUSB9,clocal  (DORVAK_COM2; /dev/ttyUSB9 is not present)"
std::string WiringLine(const std::string& root, int com, const ComSetting& setting) {
    std::string name = "COM" + std::to_string(com);
    if (setting.Value.empty()) return name + "  (no line)\n";
    std::string origin = setting.FromEnvironment ? "DORVAK_" + name : "";
    if (!setting.FromEnvironment && setting.Value == "/dev/ttyS" + std::to_string(com - 1))
        origin = "DORVAK_" + name + " unset: the default";
    std::vector<std::string> notes;
    if (!origin.empty()) notes.push_back(origin);
    platform::EndpointSetting parsed;
    std::string error;
    if (!platform::ParseEndpointSetting(setting.Value, parsed, error))
        notes.push_back(error.starts_with(setting.Value + ": ")
                            ? error.substr(setting.Value.size() + 2)
                            : error);
    else if (parsed.Target.starts_with("/") && !platform::HostPathExists(root, parsed.Target))
        notes.push_back(parsed.Target + " is not present");
    std::string line = name + "  " + setting.Value;
    for (size_t i = 0; i < notes.size(); ++i)
        line += (i == 0 ? "  (" : "; ") + notes[i];
    return line + (notes.empty() ? "\n" : ")\n");
}

std::vector<std::string> WiredDevices(const ComSetting (&coms)[4]) {
    std::vector<std::string> paths;
    for (const ComSetting& c : coms) {
        platform::EndpointSetting parsed;
        std::string error;
        if (platform::ParseEndpointSetting(c.Value, parsed, error) &&
            parsed.Target.starts_with("/"))
            paths.push_back(parsed.Target);
    }
    return paths;
}

}  // namespace

std::string PortsReport(const std::string& root, const ComSetting (&coms)[4]) {
    std::string text = "COM ports:\n";
    for (int com = 1; com <= COM_PORTS; ++com)
        text += WiringLine(root, com, coms[com - 1]);
    auto devices = platform::ListSerialPorts(root, WiredDevices(coms));
    if (devices.empty()) return text + "\nNo serial devices found on this machine.\n";
    text += "\nSerial devices (a line can follow DORVAK_COM1= as it stands):\n";
    for (const platform::SerialPort& port : devices)
        text += platform::SerialPortLine(port) + "\n";
    return text;
}

std::string PortsReport() {
    ComSetting coms[COM_PORTS];
    for (int com = 1; com <= COM_PORTS; ++com) {
        const char* value = std::getenv(("DORVAK_COM" + std::to_string(com)).c_str());
        coms[com - 1] = {platform::ComPortWiring(com), value != nullptr && *value != '\0'};
    }
    return PortsReport("/", coms);
}
