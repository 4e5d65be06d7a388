// The address the web view listens on, and the token its writes need: read from the command line
// on every platform (the server itself is built only where its library is available).
#pragma once

#include <string>

namespace plchost {

// PORT, ADDR:PORT or [IPv6]:PORT, as --modbus reads it; the address is 127.0.0.1 when none is
// given, and for localhost. *address holds an IPv6 address without its brackets. An IPv6 address
// is refused when the server's civetweb is built without IPv6 (as Debian's is).
bool parse_web_endpoint(const std::string& text, std::string* address, int* port,
                        std::string* error);

// Whether the address is on this machine only (127.0.0.0/8 or ::1).
bool is_loopback_address(const std::string& address);

// A token of 16 to 128 letters, digits, '-' or '_' (it travels in a header; no spaces or quotes).
bool check_web_token(const std::string& token, std::string* error);

}  // namespace plchost
