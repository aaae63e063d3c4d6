// dorvak --ports: what the four COM ports are wired to now and the serial devices of this
// machine, to choose a DORVAK_COMn setting before a transfer. Nothing is opened.
#pragma once

#include <string>

// One COM port's wiring: the setting in force and whether DORVAK_COMn gave it (else it is
// the default, or a test's).
struct ComSetting {
    std::string Value;
    bool FromEnvironment = false;
};

// The report for the four settings with the devices found under root ("/" on a real
// machine): a line per COM port, then a line per serial device that can follow
// DORVAK_COMn= as it stands, or a line saying there are none.
std::string PortsReport(const std::string& root, const ComSetting (&coms)[4]);

// The same for the machine's wiring now (environment or default) and the real host.
std::string PortsReport();
