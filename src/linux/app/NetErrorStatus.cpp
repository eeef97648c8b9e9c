/*
 * Translates Chromium's network error names into WebView2 status numbers, so that a failure reads
 * the same whichever browser reported it. WebErrorStatusOf takes a name, with or without the
 * "net::" prefix, and looks it up in a fixed table. WebErrorStatusOfReason first rebuilds the ERR_
 * form from a camel-case reason and then does the same lookup. A name the table lacks ends as
 * wsUnknown, except a certificate error, which counts as an untrusted certificate.
 */
#include "NetErrorStatus.h"

#include <string_view>

namespace hb::lin {
namespace {

struct TNetErrorRow {
  std::string_view Name;
  int32_t Status;
};

// Chromium's names on the left; several map onto one WebView2 number.
constexpr TNetErrorRow kNetErrors[] = {
    {"ERR_ABORTED", wsOperationCanceled},
    {"ERR_FAILED", wsUnexpectedError},
    {"ERR_TIMED_OUT", wsTimeout},
    {"ERR_CONNECTION_TIMED_OUT", wsTimeout},
    {"ERR_CONNECTION_CLOSED", wsConnectionAborted},
    {"ERR_CONNECTION_ABORTED", wsConnectionAborted},
    {"ERR_CONNECTION_RESET", wsConnectionReset},
    {"ERR_CONNECTION_REFUSED", wsCannotConnect},
    {"ERR_CONNECTION_FAILED", wsCannotConnect},
    {"ERR_PROXY_CONNECTION_FAILED", wsCannotConnect},
    {"ERR_SOCKET_NOT_CONNECTED", wsCannotConnect},
    {"ERR_ADDRESS_UNREACHABLE", wsServerUnreachable},
    {"ERR_ADDRESS_INVALID", wsServerUnreachable},
    {"ERR_INTERNET_DISCONNECTED", wsDisconnected},
    {"ERR_NETWORK_CHANGED", wsDisconnected},
    {"ERR_NAME_NOT_RESOLVED", wsHostNameNotResolved},
    {"ERR_NAME_RESOLUTION_FAILED", wsHostNameNotResolved},
    {"ERR_EMPTY_RESPONSE", wsErrorHttpInvalidServerResponse},
    {"ERR_INVALID_RESPONSE", wsErrorHttpInvalidServerResponse},
    {"ERR_INVALID_HTTP_RESPONSE", wsErrorHttpInvalidServerResponse},
    {"ERR_RESPONSE_HEADERS_TRUNCATED", wsErrorHttpInvalidServerResponse},
    {"ERR_CONTENT_LENGTH_MISMATCH", wsErrorHttpInvalidServerResponse},
    {"ERR_TOO_MANY_REDIRECTS", wsRedirectFailed},
    {"ERR_UNSAFE_REDIRECT", wsRedirectFailed},
    {"ERR_INVALID_REDIRECT", wsRedirectFailed},
    {"ERR_CERT_COMMON_NAME_INVALID", wsCertificateCommonNameIsIncorrect},
    {"ERR_CERT_DATE_INVALID", wsCertificateExpired},
    {"ERR_CERT_AUTHORITY_INVALID", wsCertificateIsInvalid},
    {"ERR_CERT_INVALID", wsCertificateIsInvalid},
    {"ERR_CERT_WEAK_KEY", wsCertificateIsInvalid},
    {"ERR_CERT_REVOKED", wsCertificateRevoked},
    {"ERR_SSL_CLIENT_AUTH_CERT_NEEDED", wsClientCertificateContainsErrors},
    {"ERR_BAD_SSL_CLIENT_AUTH_CERT", wsClientCertificateContainsErrors},
    {"ERR_PROXY_AUTH_REQUESTED", wsValidProxyAuthenticationRequired},
    {"ERR_PROXY_AUTH_UNSUPPORTED", wsValidProxyAuthenticationRequired},
    {"ERR_INVALID_AUTH_CREDENTIALS", wsValidAuthenticationCredentialsRequired},
};

} // namespace

// A linear scan of the table; names there are unique, so row order does not matter. Example:
// "net::ERR_CONNECTION_RESET" loses its prefix and matches wsConnectionReset.
int32_t WebErrorStatusOf(const std::string& netError) {
  std::string_view name = netError;
  // Five characters is the length of "net::", so "net::ERR_X" and "ERR_X" give the same status.
  if (name.starts_with("net::")) name.remove_prefix(5);
  for (const auto& row : kNetErrors)
    if (row.Name == name) return row.Status;
  // Chromium has more certificate errors than WebView2 names (a name it cannot check, one that
  // is not unique, an interception it knows): each is still a certificate not trusted.
  if (name.starts_with("ERR_CERT_")) return wsCertificateIsInvalid;
  return wsUnknown;
}

int32_t WebErrorStatusOfReason(const std::string& reason) {
  // The reasons are the net error names in camel case: "NameNotResolved", ERR_NAME_NOT_RESOLVED.
  std::string name = "ERR";
  // Each capital opens a new word with '_' and lower-case letters are raised. Example:
  // "NameNotResolved" becomes "ERR_NAME_NOT_RESOLVED".
  for (char c : reason) {
    if (c >= 'A' && c <= 'Z') {
      name += '_';
      name += c;
    } else if (c >= 'a' && c <= 'z') {
      name += static_cast<char>(c - 'a' + 'A');
    } else {
      // A digit, space or any other character makes the whole reason unknown instead of a partial
      // name.
      return wsUnknown;
    }
  }
  // An empty reason leaves only "ERR", three characters, which is reported unknown without a
  // lookup.
  return name.size() > 3 ? WebErrorStatusOf(name) : wsUnknown;
}

} // namespace hb::lin
