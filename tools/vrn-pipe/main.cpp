// vrn-pipe: the two ends of a named pipe as a tool. `serve` creates the pipe
// and prints what each client sends, one client after another; `send` opens
// it and sends a text or its standard input. Each failure is one line of
// the tool's: the pipe class's own lines ("open rc=3 name=..."), which it
// writes for the programs that use it, are kept off the console.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/diverted_stderr.h"
#include "vrnuser/foundation/named_pipe_stream.h"

namespace {

constexpr uint32_t kWaitMs = 1000;  // how long a client waits to be taken
constexpr uint32_t kBufferSize = 4096;
constexpr size_t kMaxName = 93;

constexpr char kUsage[] =
    "usage: vrn-pipe serve [--count N] NAME\n"
    "       vrn-pipe send NAME [TEXT | -]\n"
    "\n"
    "The two ends of the named pipe \\PIPE\\NAME of this user (NAME: 1 to 93\n"
    "characters, any case; '\\' and '/' are part of the name, not paths).\n"
    "\n"
    "  serve   creates the pipe and copies what each client sends to standard\n"
    "          output, as it arrives and byte for byte, one client after\n"
    "          another (a second client meanwhile is told the pipe is busy).\n"
    "          Runs until killed, or until N clients were served.\n"
    "  send    opens the pipe, sends TEXT as it is (no newline added), or\n"
    "          without TEXT (or for -) its standard input up to its end, and\n"
    "          closes it.\n"
    "\n"
    "  --count N      serve N clients, then stop (also --count=N)\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "Options may stand anywhere on the line; -- ends them (for a TEXT that\n"
    "begins with -).\n"
    "\n"
    "Failures are reported on standard error as \"vrn-pipe: \\PIPE\\NAME: reason\".\n"
    "Exit status: 0 done; 1 no such pipe, busy, or another failure of the pipe;\n"
    "2 bad usage.\n";

constexpr vrntools::Tool kTool = {"vrn-pipe", kUsage};

int usageError(const std::string& what) { return vrntools::usageError(kTool, what); }

std::string reason(uint32_t code) {
  switch (code) {
    case 3:
      return "no such pipe (no server has it)";
    case 5:
      return "access denied";
    case 109:
      return "the other end went away";
    case 123:
      return "not a valid pipe name";
    case 206:
      return "name too long";
    case 231:
      return "busy";
    default:
      return "failed with code " + std::to_string(code);
  }
}

int fail(const std::string& name, const std::string& why) {
  std::cerr << "vrn-pipe: \\PIPE\\" << name << ": " << why << "\n";
  return 1;
}

// A call of the pipe class, with its own line on standard error kept back.
template <typename Call>
int quietly(Call call) {
  vrntools::DivertedStderr aside;
  return call();
}

int serve(const std::string& name, long count) {
  vrn::NamedPipeStream pipe;
  int rc = quietly([&] { return pipe.create(name.c_str(), 0, kWaitMs, kBufferSize, kBufferSize); });
  if (rc != 0) {
    if (rc == 1) return fail(name, "busy (another server has it)");
    return fail(name, reason(pipe.lastSystemCode()));
  }
  std::cerr << "vrn-pipe: serving \\PIPE\\" << name << std::endl;
  for (long served = 0; count < 0 || served < count;) {
    rc = quietly([&] { return pipe.connect(); });
    if (rc != 0) return fail(name, reason(pipe.lastSystemCode()));
    if (!pipe.connected()) continue;  // a client that left before it was taken
    char buf[kBufferSize];
    std::streamsize n;
    while ((n = pipe.rdbuf()->sgetn(buf, sizeof buf)) > 0) {
      std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
      std::fflush(stdout);
    }
    quietly([&] { return pipe.disconnect(); });
    ++served;
  }
  return 0;
}

int send(const std::string& name, const std::string* text) {
  vrn::NamedPipeStream pipe;
  if (int rc = quietly([&] { return pipe.open(name.c_str()); }); rc != 0) {
    if (rc == 1) return fail(name, "busy (another client is connected)");
    return fail(name, reason(pipe.lastSystemCode()));
  }
  if (text != nullptr) {
    pipe << *text;
  } else {
    char buf[kBufferSize];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(name, std::string("reading standard input: ") + std::strerror(errno));
      }
      if (!pipe.write(buf, n)) break;
    }
  }
  if (!pipe.flush()) return fail(name, reason(109));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr vrntools::OptionSpec kOptions[] = {{"--count", "a number"}};
  vrntools::CommandLine line;
  if (auto done = vrntools::parseCommandLine(kTool, argc, argv, kOptions, &line)) return *done;
  if (!line.faults.empty()) return usageError(line.faults.front());
  std::vector<std::string> args = line.operands;
  if (args.empty()) return usageError("missing command");
  const std::string command = args[0];
  args.erase(args.begin());
  if (command != "serve" && command != "send") return usageError("unknown command: " + command);
  long count = -1;
  if (const std::string* value = line.value("--count")) {
    if (command != "serve") return usageError("--count is for serve");
    char* end = nullptr;
    errno = 0;
    count = std::strtol(value->c_str(), &end, 10);
    if (value->empty() || *end != 0 || errno != 0 || count < 1) {
      return usageError("--count wants a positive number: " + *value);
    }
  }
  if (args.empty()) return usageError(command + ": missing NAME");
  const size_t most = command == "serve" ? 1 : 2;
  if (args.size() > most) return usageError(command + ": too many arguments");
  const std::string& name = args[0];
  if (name.empty()) return usageError("empty NAME");
  if (name.size() > kMaxName) {
    return usageError("NAME is " + std::to_string(name.size()) + " characters, at most " +
                      std::to_string(kMaxName));
  }
  if (command == "serve") return serve(name, count);
  // "-" is standard input, as no TEXT at all.
  return send(name, args.size() == 2 && args[1] != "-" ? &args[1] : nullptr);
}
