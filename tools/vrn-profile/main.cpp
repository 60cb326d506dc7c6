// vrn-profile: profiles from the command line, in the manner of gsettings.
//
//   vrn-profile [--file F] list [APP]                          applications, or APP's keys
//   vrn-profile [--file F] get APP KEY [--as FORMAT]           one value
//   vrn-profile [--file F] set APP KEY VALUE [--as FORMAT]     stores a value
//   vrn-profile [--file F] delete APP [KEY]                    a key, or the whole application
//
// Without --file the user profile is used. Reading or deleting never makes a
// profile: a missing file is "no such profile". Exit status: 0 done, 1 no
// such profile, application or key, 2 bad usage, a file that is not a
// profile, or any other failure (the message names the file and the reason).
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/json_bytes.h"
#include "common/printable.h"
#include "vrnuser/platform/profile.h"

namespace {

constexpr int kDone = 0;
constexpr int kNotFound = 1;
constexpr int kTrouble = 2;

constexpr char kHelp[] =
    "usage: vrn-profile [--file FILE] COMMAND ...\n"
    "\n"
    "Reads and edits a profile: applications, each with keys, each key with a\n"
    "value of any bytes. Without --file, the user profile\n"
    "($XDG_CONFIG_HOME/vrnuser/profile.db, else ~/.config/vrnuser/profile.db).\n"
    "\n"
    "Commands:\n"
    "  list [APP]                       the applications, or the keys of APP, one a line\n"
    "  get APP KEY [--as FORMAT]        prints the value of KEY\n"
    "  set APP KEY VALUE [--as FORMAT]  stores VALUE under KEY (creates the file, mode 0600)\n"
    "  delete APP [KEY]                 removes KEY, or the whole application\n"
    "Names and values are printed escaped as vrn-store prints them: \\\\, \\0 for a\n"
    "zero byte and \\xHH for a control byte or a byte that is not part of UTF-8\n"
    "text (--raw and --json for the exact bytes).\n"
    "Only set makes a profile; the other commands answer \"no such profile\" (status 1)\n"
    "for a file that is not there.\n"
    "\n"
    "Formats (default string):\n"
    "  string  text, stored with its NUL; printed up to the first NUL\n"
    "  long    a 32-bit number, stored as its 4 bytes; printed in decimal\n"
    "  uni     16-bit text with its zero character, converted from and to the\n"
    "          locale's character set; a value stored as 8-bit text prints as it is\n"
    "  hex     the bytes as pairs of hex digits\n"
    "\n"
    "Options:\n"
    "  --file FILE    the profile file to use\n"
    "  --as FORMAT    the format of the value\n"
    "  --raw          get: write the value's bytes as they are stored, nothing added\n"
    "  --json         list, get: one JSON object a line, {\"application\": APP},\n"
    "                 {\"application\": APP, \"key\": KEY} or, for get, with \"value\"\n"
    "                 (a number for --as long); text that is not UTF-8 comes as\n"
    "                 application_hex, key_hex or value_hex, in hex digits\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n"
    "Options may stand anywhere on the line, also after the operands; -- ends\n"
    "them (for a name or value that begins with -).\n"
    "\n"
    "Exit status: 0 done, 1 no such profile, application or key, 2 bad usage, a file\n"
    "that is not a profile, or another failure (the message names the file and the\n"
    "reason).\n";

constexpr vrntools::Tool kTool = {"vrn-profile", kHelp};

int usage(const std::string& what) { return vrntools::usageError(kTool, what); }

// The failure of the last profile call: 1 for a missing name, 2 otherwise.
int failed(const std::string& missing) {
  std::string reason;
  uint32_t code = os2::profileLastError(&reason);
  if (code == os2::PMERR_NOT_IN_IDX) {
    std::cerr << "vrn-profile: " << missing << "\n";
    return kNotFound;
  }
  std::cerr << "vrn-profile: " << reason << "\n";
  return kTrouble;
}

// Converts between the locale's character set and 16-bit text in host order.
bool convert(const char* to, const char* from, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> buffer(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = buffer.data();
  size_t dstLeft = buffer.size();
  size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return false;
  out->assign(buffer.data(), dst);
  return true;
}

const char* localeSet() { return nl_langinfo(CODESET); }

bool parseLong(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || n < INT32_MIN || n > static_cast<long long>(UINT32_MAX)) {
    return false;
  }
  *value = static_cast<int32_t>(static_cast<uint32_t>(n));
  return true;
}

bool parseHex(const std::string& text, std::string* bytes) {
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// The value or list of app/key, whole (read again if it grew meanwhile).
bool readAll(os2::HINI hini, const char* app, const char* key, std::string* out) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    uint32_t size = 0;
    if (!os2::PrfQueryProfileSize(hini, app, key, &size)) return false;
    out->assign(size, '\0');
    uint32_t got = size;
    if (os2::PrfQueryProfileData(hini, app, key, out->data(), &got)) {
      out->resize(got);
      return true;
    }
  }
  return false;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Opening a profile makes it when it is missing; a command that only reads or
// deletes asks first, so that it leaves nothing behind. (A file removed right
// after the question is made again, empty, as by any opening.)
bool profileMissing(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// How list and get print: escaped text lines, the stored bytes (get --raw),
// or one JSON object a line.
enum class Output { kText, kRaw, kJson };

// Names and values as vrn-store shows them: nothing that a terminal acts on
// reaches it raw (common/printable.h); well-formed UTF-8 text stays readable.
std::string shown(std::string_view text) { return vrntools::printable(text); }

int list(os2::HINI hini, const char* app, Output output) {
  std::string names;
  if (!readAll(hini, app, nullptr, &names)) {
    return failed(app != nullptr ? "no application " + quoted(app) : std::string("no profile"));
  }
  // Each name with its NUL, then one more NUL.
  for (size_t at = 0; at < names.size() && names[at] != 0;) {
    size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    if (output == Output::kJson) {
      nlohmann::json line = nlohmann::json::object();
      if (app != nullptr) {
        vrntools::setBytes(line, "application", app);
        vrntools::setBytes(line, "key", name);
      } else {
        vrntools::setBytes(line, "application", name);
      }
      std::cout << line.dump() << "\n";
    } else {
      std::cout << shown(name) << "\n";
    }
    at = end + 1;
  }
  return kDone;
}

int get(os2::HINI hini, const char* app, const char* key, const std::string& format,
        Output output) {
  std::string value;
  if (!readAll(hini, app, key, &value)) {
    return failed("no key " + quoted(key) + " in application " + quoted(app));
  }
  if (output == Output::kRaw) {
    std::cout << value;
    return kDone;
  }
  // The JSON object a line for the text a format gives, or a number.
  nlohmann::json line = nlohmann::json::object();
  vrntools::setBytes(line, "application", app);
  vrntools::setBytes(line, "key", key);
  auto print = [&](const std::string& text) {
    if (output == Output::kJson) {
      vrntools::setBytes(line, "value", text);
      std::cout << line.dump() << "\n";
    } else {
      std::cout << shown(text) << "\n";
    }
  };
  if (format == "string") {
    print(value.substr(0, value.find('\0')));
  } else if (format == "long") {
    if (value.size() != 4) {
      std::cerr << "vrn-profile: the value of " << quoted(key) << " has " << value.size()
                << " bytes, not the 4 of a number\n";
      return kTrouble;
    }
    int32_t n;
    std::memcpy(&n, value.data(), 4);
    if (output == Output::kJson) {
      line["value"] = n;
      std::cout << line.dump() << "\n";
    } else {
      std::cout << n << "\n";
    }
  } else if (format == "uni") {
    // As the library reads it: 16-bit text when the last whole unit is zero.
    if (value.size() >= 2 && value[value.size() / 2 * 2 - 1] == 0 &&
        value[value.size() / 2 * 2 - 2] == 0) {
      std::u16string units(value.size() / 2, u'\0');
      std::memcpy(units.data(), value.data(), units.size() * 2);
      units.resize(std::char_traits<char16_t>::length(units.c_str()));
      std::string text;
      if (!convert(localeSet(), "UTF-16LE",
                   std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2),
                   &text)) {
        std::cerr << "vrn-profile: the value of " << quoted(key)
                  << " is not 16-bit text that the locale's character set can show\n";
        return kTrouble;
      }
      print(text);
    } else {
      print(value.substr(0, value.find('\0')));
    }
  } else {
    print(vrntools::hexBytes(value));
  }
  return kDone;
}

int set(os2::HINI hini, const char* app, const char* key, const std::string& text,
        const std::string& format) {
  std::string bytes;
  if (format == "string") {
    if (text.find('\0') != std::string::npos) return usage("a string cannot hold a NUL");
    bytes = text;
    bytes.push_back('\0');
  } else if (format == "long") {
    int32_t n;
    if (!parseLong(text, &n)) return usage("not a 32-bit number: " + text);
    bytes.assign(reinterpret_cast<const char*>(&n), 4);
  } else if (format == "uni") {
    if (!convert("UTF-16LE", localeSet(), text, &bytes)) {
      return usage("not text of the locale's character set: " + text);
    }
    bytes.append(2, '\0');
  } else if (!parseHex(text, &bytes)) {
    return usage("not pairs of hex digits: " + text);
  }
  if (!os2::PrfWriteProfileData(hini, app, key, bytes.data(),
                                static_cast<uint32_t>(bytes.size()))) {
    return failed("cannot store " + quoted(key));
  }
  return kDone;
}

int remove(os2::HINI hini, const char* app, const char* key) {
  if (!os2::PrfWriteProfileData(hini, app, key, nullptr, 0)) {
    return failed(key != nullptr ? "no key " + quoted(key) + " in application " + quoted(app)
                                 : "no application " + quoted(app));
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  static constexpr vrntools::OptionSpec kOptions[] = {
      {"--file", "a file name"}, {"--as", "a format"}, {"--json", ""}, {"--raw", ""}};
  vrntools::CommandLine line;
  if (auto done = vrntools::parseCommandLine(kTool, argc, argv, kOptions, &line)) return *done;
  if (!line.faults.empty()) return usage(line.faults.front());
  const bool haveFile = line.has("--file"), haveFormat = line.has("--as");
  const std::string file = haveFile ? *line.value("--file") : std::string();
  const std::string format = haveFormat ? *line.value("--as") : std::string("string");
  if (haveFile && file.empty()) return usage("--file needs a file name");
  if (format != "string" && format != "long" && format != "uni" && format != "hex") {
    return usage("unknown format: " + format);
  }
  const std::vector<std::string>& words = line.operands;
  if (words.empty()) return usage("no command");
  const std::string command = words[0];
  const size_t n = words.size() - 1;
  bool fits = (command == "list" && n <= 1) || (command == "get" && n == 2) ||
              (command == "set" && n == 3) || (command == "delete" && (n == 1 || n == 2));
  if (!fits) {
    if (command != "list" && command != "get" && command != "set" && command != "delete") {
      return usage("unknown command: " + command);
    }
    return usage("wrong number of arguments for " + command);
  }
  if (haveFormat && command != "get" && command != "set") {
    return usage("--as goes with get and set");
  }
  const bool json = line.has("--json"), raw = line.has("--raw");
  if (json && command != "list" && command != "get") return usage("--json goes with list and get");
  if (raw && command != "get") return usage("--raw goes with get");
  if (raw && (json || haveFormat)) return usage("--raw gives the bytes: no --as or --json with it");
  const Output output = raw ? Output::kRaw : json ? Output::kJson : Output::kText;
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].empty() && !(command == "set" && i == 3)) {
      return usage("application and key names cannot be empty");
    }
  }

  const std::string path = haveFile ? file : os2::userProfilePath();
  if (command != "set" && profileMissing(path)) {
    std::cerr << "vrn-profile: " << path << ": no such profile\n";
    return kNotFound;
  }
  os2::HINI hini = os2::HINI_USERPROFILE;
  if (haveFile) {
    hini = os2::PrfOpenProfile(0, file.c_str());
    if (hini == 0) return failed("");
  }
  const char* app = n >= 1 ? words[1].c_str() : nullptr;
  const char* key = n >= 2 ? words[2].c_str() : nullptr;
  int status;
  if (command == "list") {
    status = list(hini, app, output);
  } else if (command == "get") {
    status = get(hini, app, key, format, output);
  } else if (command == "set") {
    status = set(hini, app, key, words[3], format);
  } else {
    status = remove(hini, app, key);
  }
  std::cout.flush();
  if (haveFile && !os2::PrfCloseProfile(hini) && status == kDone) return failed("");
  return status;
}
