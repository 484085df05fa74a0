#pragma once

#include <string>

// The master a network slave connects to, as "-h" gives it: "host" or "host:port". The host is the text
// before the first ':' and must not be empty; the port, when a ':' is given, is one to five decimal digits
// naming a port from 1 to 65535 (nothing else: no sign, blank, exponent or trailing text). Without a ':' the
// port is default_port. Anything else throws ArgumentParserExcep quoting the value.
void parseMasterAddress(const std::string& value, int default_port, std::string& host_out, int& port_out);
