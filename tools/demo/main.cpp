// hallboard-demo: starts the demo gateway and cloud on loopback and runs until SIGTERM/SIGINT.
// Prints "gateway 127.0.0.1:PORT", "cloud 127.0.0.1:PORT", "cloud2 127.0.0.1:PORT SCHEME" and
// "ready" on stdout, nothing more.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Demo.h"

namespace {

// Writes to stderr; used for --help, which exits 0, and before exiting 2 on a missing value or an
// unknown option.
void Usage() {
  std::fprintf(stderr,
               "usage: hallboard-demo [--gateway-port N] [--cloud-port N] [--cloud2-port N]\n"
               "         [--cloud2-cert FILE.pem --cloud2-key FILE.pem] [--store-name TEXT]\n"
               "         [--netbar-id ID] [--release FILE.zip --release-version-code N\n"
               "         --release-version V] [--fault name=value]...\n"
               "         [--cloud-latency-ms N] [--cloud-rate-kbps N]\n");
}

// Accepts only a whole decimal string from 0 to 65535: "8080" passes, while "", "8080x" (end stops
// at 'x') and "70000" fail. On failure port is left unchanged.
bool ParsePort(const char* text, int& port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  hb::demo::TDemoOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option other than --help takes exactly one following value, so an option given last
    // with nothing after it is rejected.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    }
    if (!value) {
      std::fprintf(stderr, "hallboard-demo: %s needs a value\n", arg.c_str());
      Usage();
      return 2;
    }
    // Skips past the value so the next loop pass sees the next option.
    ++i;
    if (arg == "--gateway-port" || arg == "--cloud-port" || arg == "--cloud2-port") {
      // Binds a reference to the chosen field so ParsePort writes the port straight into it.
      int& port = arg == "--gateway-port" ? options.GatewayPort
                  : arg == "--cloud-port" ? options.CloudPort
                                          : options.Cloud2Port;
      if (!ParsePort(value, port)) {
        std::fprintf(stderr, "hallboard-demo: %s: not a port: %s\n", arg.c_str(), value);
        return 2;
      }
    } else if (arg == "--cloud2-cert") {
      options.Cloud2Cert = value;
    } else if (arg == "--cloud2-key") {
      options.Cloud2Key = value;
    } else if (arg == "--store-name") {
      options.StoreName = value;
    } else if (arg == "--netbar-id") {
      options.NetBarId = value;
    } else if (arg == "--release") {
      options.ReleasePath = value;
    } else if (arg == "--release-version-code") {
      char* end = nullptr;
      options.ReleaseVersionCode = std::strtoll(value, &end, 10);
      // An empty string or trailing characters such as "12a" are rejected after the conversion.
      if (!*value || *end) {
        std::fprintf(stderr, "hallboard-demo: --release-version-code: not a number: %s\n", value);
        return 2;
      }
    } else if (arg == "--release-version") {
      options.ReleaseVersion = value;
    } else if (arg == "--cloud-latency-ms" || arg == "--cloud-rate-kbps") {
      // The same switches /demo/fault changes at run time; TDemo::Start checks the value.
      options.Faults.emplace_back(arg.substr(2), value);
    } else if (arg == "--fault") {
      // Splits at the first '=', so "a=b=c" gives name "a" and value "b=c", and "a=" gives an
      // empty value.
      const char* eq = std::strchr(value, '=');
      if (!eq) {
        std::fprintf(stderr, "hallboard-demo: --fault wants name=value, got %s\n", value);
        return 2;
      }
      options.Faults.emplace_back(std::string(value, eq), std::string(eq + 1));
    } else {
      std::fprintf(stderr, "hallboard-demo: unknown option %s\n", arg.c_str());
      Usage();
      return 2;
    }
  }
  // Without --release-version the version text falls back to the code, so code 42 becomes "42".
  if (options.ReleaseVersion.empty())
    options.ReleaseVersion = std::to_string(options.ReleaseVersionCode);

  // Every thread inherits the blocked signals; the main thread alone takes them with sigtimedwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Done before the demo is built so threads started by Start inherit the mask and never take
  // SIGTERM or SIGINT themselves.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writes to a closed socket then return an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  hb::demo::TDemo demo(options);
  if (!demo.Start()) {
    // Stop still runs after a failed Start to tear down whatever had started.
    demo.Stop();
    return 1;
  }
  std::printf("gateway 127.0.0.1:%d\ncloud 127.0.0.1:%d\ncloud2 127.0.0.1:%d %s\nready\n",
              demo.GatewayPort(), demo.CloudPort(), demo.Cloud2Port(),
              demo.Cloud2Tls() ? "https" : "http");
  // Flushed so a reader on a pipe sees "ready" at once rather than when the buffer fills.
  std::fflush(stdout);

  for (;;) {
    timespec wait{0, 50 * 1000 * 1000};
    // Waits at most 50 ms; on timeout it returns -1, so Reconcile runs about twenty times a second
    // while no signal arrives.
    int s = sigtimedwait(&signals, nullptr, &wait);
    if (s == SIGTERM || s == SIGINT) break;
    demo.Reconcile();
  }
  demo.Stop();
  return 0;
}
