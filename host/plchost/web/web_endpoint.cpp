#include "host/plchost/web/web_endpoint.h"

#include <cctype>

#include "host/plchost/text_util.h"

namespace plchost {
namespace {

bool is_ipv4(const std::string& text) {
  std::vector<std::string> parts = split(text, '.');
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    long long number = 0;
    if (part.empty() || part.size() > 3 || !parse_count(part, &number) || number > 255) {
      return false;
    }
  }
  return true;
}

// Hex digits and colons, with at most one "::"; the system's parser has the last word at bind.
bool looks_like_ipv6(const std::string& text) {
  if (text.empty() || text.find(':') == std::string::npos) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':') return false;
  }
  return text.find("::") == text.rfind("::");
}

}  // namespace

bool parse_web_endpoint(const std::string& text, std::string* address, int* port,
                        std::string* error) {
  std::string port_text = text;
  *address = "127.0.0.1";
  bool address_ok = true;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find("]:");
    address_ok = close != std::string::npos && looks_like_ipv6(text.substr(1, close - 1));
    if (address_ok) {
      *address = text.substr(1, close - 1);
      port_text = text.substr(close + 2);
    }
  } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    *address = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (to_upper(*address) == "LOCALHOST") *address = "127.0.0.1";
    address_ok = is_ipv4(*address);
  }
  if (!address_ok) {
    *error = "--web: '" + text +
             "' names no address plchost can listen on (an IPv4 address such as 127.0.0.1, "
             "localhost, or [::1])";
    return false;
  }
  long long number = 0;
  if (!parse_count(port_text, &number) || number > 65535) {
    *error = "--web wants [ADDRESS:]PORT with a port from 0 to 65535, not '" + text + "'";
    return false;
  }
  *port = static_cast<int>(number);
  return true;
}

bool is_loopback_address(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0;
}

bool check_web_token(const std::string& token, std::string* error) {
  bool ok = token.size() >= 16 && token.size() <= 128;
  for (char c : token) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') ok = false;
  }
  if (!ok) {
    *error = "--web-token wants 16 to 128 letters, digits, '-' or '_'";
  }
  return ok;
}

}  // namespace plchost
