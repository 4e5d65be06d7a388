/*
 * Turns the web view's listen text into an address and port and checks its write token, giving the
 * reason in *error on failure. WebServer uses the loopback test to decide whether the Host header
 * must be compared.
 */
#include "host/plchost/web/web_endpoint.h"

#include <cctype>

#ifdef ORLINTA_HAVE_WEB
#include <civetweb.h>
#endif

#include "host/plchost/modbus/modbus_map.h"
#include "host/plchost/text_util.h"

namespace plchost {

bool parse_web_endpoint(const std::string& text, std::string* address, int* port,
                        std::string* error) {
  if (!parse_listen_endpoint("--web", text, address, port, error)) return false;
  // civetweb listens on addresses, not names: localhost is its loopback address.
  if (to_upper(*address) == "LOCALHOST") *address = "127.0.0.1";
#ifdef ORLINTA_HAVE_WEB
  constexpr unsigned kCivetwebIpv6 = 8;  // mg_check_feature's bit for IPv6
  // A colon marks an IPv6 address, as the port has already been split off.
  if (address->find(':') != std::string::npos && mg_check_feature(kCivetwebIpv6) == 0) {
    *error = "--web: [" + *address +
             "] is an IPv6 address, and the web server this plchost is built with (civetweb) "
             "has no IPv6; give an IPv4 address such as 127.0.0.1";
    return false;
  }
#endif
  return true;
}

bool is_loopback_address(const std::string& address) {
  // This is a text test, so the name localhost is not recognised; parse_web_endpoint has already
  // replaced it.
  return address == "::1" || address.rfind("127.", 0) == 0;
}

bool check_web_token(const std::string& token, std::string* error) {
  bool ok = token.size() >= 16 && token.size() <= 128;
  for (char c : token) {
    // The cast keeps isalnum defined for bytes from 0x80 up where char is signed.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') ok = false;
  }
  if (!ok) {
    *error = "--web-token wants 16 to 128 letters, digits, '-' or '_'";
  }
  return ok;
}

}  // namespace plchost
