// vrn-store: the record store's files from the command line.
//
//   vrn-store [--raw] get FILE KEY         KEY's value
//   vrn-store [--raw] put FILE KEY VALUE   stores VALUE under KEY (creates FILE, mode 0600)
//   vrn-store [--raw] del FILE KEY         removes KEY
//   vrn-store [--format=text|db|--json] dump FILE  every record, Berkeley DB's portable dump,
//                                          or JSON
//   vrn-store load FILE [DUMP]             the records of a portable dump (- standard input)
//   vrn-store copy FILE TARGET             every record into TARGET
//
// Keys and values given as text are stored with their terminating zero, as a
// Dbt assigned from text holds them; --raw takes them without it. Records are
// printed byte for byte: every byte of key and value, escaped, and the true
// size. Every command locks its file (shared to read, exclusive to write) and
// hands the database only files that pass the header check and the verifier;
// reads work on a private copy, writes on a working copy that replaces the
// file only when the whole command succeeded (store_file.h). Whatever goes
// wrong is one line of the tool's: the dependency's own messages are kept
// off the console. Exit status: 0 done, 1 key not found, 2 bad usage or a
// file that cannot be used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/diverted_stderr.h"
#include "common/json_bytes.h"
#include "common/printable.h"
#include "portable_dump.h"
#include "store_file.h"
#include "vrnuser/platform/input_file.h"
#include "vrnuser/store.h"

namespace {

using vrnstore::StoreFile;

constexpr int kDone = 0;
constexpr int kNotFound = 1;
constexpr int kTrouble = 2;

constexpr char kHelp[] =
    "Usage: vrn-store [OPTION]... COMMAND FILE [ARG]...\n"
    "Reads and writes the record store's files (Berkeley DB 5.3 hash files).\n"
    "\n"
    "Commands:\n"
    "  get FILE KEY          print KEY's value\n"
    "  put FILE KEY VALUE    store VALUE under KEY, replacing an old value;\n"
    "                        FILE is created (mode 0600) when missing\n"
    "  del FILE KEY          remove KEY\n"
    "  dump FILE             print every record, one per line, in hash order\n"
    "  load FILE [DUMP]      add the records of a portable dump (db_dump's\n"
    "                        format) read from DUMP, or from standard input when\n"
    "                        DUMP is - or left out; FILE is created when missing,\n"
    "                        keys it holds take the dump's values\n"
    "  copy FILE TARGET      copy every record into TARGET, created when missing;\n"
    "                        TARGET keeps its other records\n"
    "\n"
    "Options:\n"
    "  --raw                 get, put, del: KEY and VALUE without the zero byte\n"
    "                        that text otherwise gets (as a Dbt assigned from text)\n"
    "  --format=text|db      dump: text lines (the default), or Berkeley DB's\n"
    "                        portable dump format, which db_load and load read\n"
    "  --json                dump: one JSON object per record and line,\n"
    "                        {\"key\": KEY, \"value\": VALUE}, every byte kept; a key\n"
    "                        or value that is not UTF-8 comes as key_hex or\n"
    "                        value_hex, in hex digits\n"
    "  -h, --help            show this text and exit\n"
    "  -V, --version         show the version and exit\n"
    "  --                    end of options (for a KEY or VALUE beginning with -)\n"
    "Options may stand anywhere on the line, also after the operands.\n"
    "\n"
    "Output: get prints Dbt(\"VALUE\", SIZE); dump prints Dbt(\"KEY\", SIZE) =\n"
    "Dbt(\"VALUE\", SIZE) per record. Every byte is shown, the zero byte that\n"
    "ends a text too, escaped as \\\\, \\\", \\0 for a zero byte and \\xHH for any\n"
    "other byte outside printable ASCII; SIZE is the number of bytes. A get of\n"
    "a text KEY that misses in a file whose keys have no zero byte at the end\n"
    "says to try --raw.\n"
    "\n"
    "Each command locks FILE, shared to read and exclusive to write, so commands\n"
    "of several processes take turns. A file that is not a regular file, not a\n"
    "store file, or damaged (Berkeley DB's verifier, or the tool's own look at\n"
    "its pages, finds a fault) is refused before the database reads it; get,\n"
    "dump and the FILE of copy read a private copy and never change FILE.\n"
    "put, del, load and the TARGET of copy write a copy beside the file and put\n"
    "it in the file's place only when the whole command succeeded: a failure (a\n"
    "full disk) leaves the file as it was. The file's directory must be writable.\n"
    "load takes keys and values of at most 16 MiB each.\n"
    "\n"
    "Exit status: 0 done, 1 key not found, 2 bad usage, or a file that cannot be\n"
    "used (the message names the file and the reason).\n";

constexpr vrntools::Tool kTool = {"vrn-store", kHelp};

int usageError(const std::string& what) { return vrntools::usageError(kTool, what); }

// The bytes, escaped so that the line shows every one of them and nothing
// the terminal would act on.
std::string escaped(const void* data, size_t size) {
  return vrntools::escapedBytes(std::string_view(static_cast<const char*>(data), size));
}

std::string printed(const vrn::Dbt& d) {
  return "Dbt(\"" + escaped(d.data, d.data != nullptr ? d.size : 0) + "\", " +
         std::to_string(d.size) + ")";
}

// The one line a command has to say about a failure. It is kept until the
// command is over and written then, after standard error is back: meanwhile
// the dependency's own messages go aside.
std::string reportLine;
const vrntools::DivertedStderr* dependencyMessages = nullptr;

int say(const std::string& line, int status) {
  if (reportLine.empty()) reportLine = line;
  return status;
}

int trouble(const std::string& file, const std::string& reason) {
  return say("vrn-store: " + file + ": " + reason, kTrouble);
}

// A failure of the dependency: errno in the system's words, or, when it set
// none, the first of its own messages.
int failed(const std::string& file, int error) {
  if (error != 0) return trouble(file, std::strerror(error));
  std::string message = dependencyMessages != nullptr ? dependencyMessages->firstLine() : "";
  return trouble(file, message.empty() ? "failed" : message);
}

// Writes the line kept for the user, if any.
int reported(int status) {
  if (!reportLine.empty()) std::cerr << reportLine << "\n";
  return status;
}

int notFound(const std::string& file, const vrn::Dbt& key, const std::string& hint = "") {
  return say(
      "vrn-store: " + file + ": no record for key \"" + escaped(key.data, key.size) + "\"" + hint,
      kNotFound);
}

// Whether the database holds records and none of their keys ends in a zero
// byte: keys written without one (by db_load, or a program that stores bare
// bytes) that a text key given here, with its zero byte, never matches.
bool keysLackZeroByte(vrn::GuardedDatabase& db) {
  vrn::Dbt key, value;
  bool any = false;
  for (int rc = db.seq(&key, &value, R_FIRST); rc == 0; rc = db.seq(&key, &value, R_NEXT)) {
    if (key.size != 0 && static_cast<const char*>(key.data)[key.size - 1] == '\0') return false;
    any = true;
  }
  return any;
}

// Everything printed must have reached standard output.
int flushed(int status) {
  std::cout.flush();
  if (!std::cout) return trouble("standard output", "write error");
  return status;
}

// Closing writes the file; a failure there is a failure of the command.
int finish(vrn::GuardedDatabase& db, const std::string& file, int status) {
  errno = 0;
  if (db.close() != 0) return failed(file, errno);
  return status;
}

// Closes the database of a writing command and puts its working copy in the
// file's place.
int finishWriting(vrn::GuardedDatabase& db, StoreFile& store, const std::string& file) {
  int status = finish(db, file, kDone);
  if (status != kDone) return status;
  std::string reason;
  if (!store.commit(reason)) return trouble(file, reason);
  return kDone;
}

// Text as the user gave it: with its zero byte, or without for --raw.
vrn::Dbt textDbt(const std::string& text, bool raw) {
  vrn::Dbt d;
  if (raw) {
    d = vrn::Dbt(text.data(), text.size());  // an owned copy of the bytes
  } else {
    d = text.c_str();
  }
  return d;
}

// Opens the database of `store` with the dependency's default parameters
// (a new file got its own when it was made).
bool openDatabase(vrn::GuardedDatabase& db, const StoreFile& store, int flags) {
  errno = 0;
  return db.open(store.databasePath().c_str(), flags, 0600, nullptr) == 0;
}

// One record as one JSON object on its line (json_bytes.h).
std::string recordJson(const vrn::Dbt& key, const vrn::Dbt& value) {
  nlohmann::json record = nlohmann::json::object();
  auto bytes = [](const vrn::Dbt& d) {
    return std::string_view(static_cast<const char*>(d.data), d.data != nullptr ? d.size : 0);
  };
  vrntools::setBytes(record, "key", bytes(key));
  vrntools::setBytes(record, "value", bytes(value));
  return record.dump();
}

enum class DumpForm { kText, kPortable, kJson };

int dump(const std::string& file, DumpForm form) {
  const bool portable = form == DumpForm::kPortable;
  StoreFile store;
  std::string reason;
  if (!store.open(file, StoreFile::Access::kRead, reason)) return trouble(file, reason);
  vrn::GuardedDatabase db;
  if (!openDatabase(db, store, O_RDONLY)) return failed(file, errno);
  if (portable) vrnstore::writeDumpHeader(std::cout, store.pageSize());
  vrn::Dbt key, value;
  int rc = db.seq(&key, &value, R_FIRST);
  while (rc == 0) {
    if (portable) {
      vrnstore::writeDumpRecord(std::cout, key.data, key.size, value.data, value.size);
    } else if (form == DumpForm::kJson) {
      std::cout << recordJson(key, value) << "\n";
    } else {
      std::cout << printed(key) << " = " << printed(value) << "\n";
    }
    rc = db.seq(&key, &value, R_NEXT);
  }
  if (rc < 0) return failed(file, errno);
  if (portable) vrnstore::writeDumpEnd(std::cout);
  return flushed(finish(db, file, kDone));
}

int get(const std::string& file, const std::string& keyText, bool raw) {
  StoreFile store;
  std::string reason;
  if (!store.open(file, StoreFile::Access::kRead, reason)) return trouble(file, reason);
  vrn::GuardedDatabase db;
  if (!openDatabase(db, store, O_RDONLY)) return failed(file, errno);
  vrn::Dbt key = textDbt(keyText, raw), value;
  int rc = db.get(&key, &value, 0);
  if (rc < 0) return failed(file, errno);
  if (rc > 0) {
    const bool hint = !raw && keysLackZeroByte(db);
    return notFound(file, key,
                    hint ? " (the keys of this file have no zero byte at the end: try --raw)" : "");
  }
  std::cout << printed(value) << "\n";
  return flushed(finish(db, file, kDone));
}

int put(const std::string& file, const std::string& keyText, const std::string& valueText,
        bool raw) {
  StoreFile store;
  std::string reason;
  if (!store.open(file, StoreFile::Access::kCreate, reason)) return trouble(file, reason);
  vrn::GuardedDatabase db;
  if (!openDatabase(db, store, O_RDWR)) return failed(file, errno);
  vrn::Dbt key = textDbt(keyText, raw), value = textDbt(valueText, raw);
  if (db.put(&key, &value, 0) != 0) return failed(file, errno);
  return finishWriting(db, store, file);
}

int del(const std::string& file, const std::string& keyText, bool raw) {
  StoreFile store;
  std::string reason;
  if (!store.open(file, StoreFile::Access::kUpdate, reason)) return trouble(file, reason);
  vrn::GuardedDatabase db;
  if (!openDatabase(db, store, O_RDWR)) return failed(file, errno);
  vrn::Dbt key = textDbt(keyText, raw);
  int rc = db.del(&key, 0);
  if (rc < 0) return failed(file, errno);
  if (rc > 0) return notFound(file, key);
  return finishWriting(db, store, file);
}

// What a dump may be read from: a file, a pipe, a socket or a terminal; not
// a device that never ends (/dev/zero) or a directory.
bool usableDump(const struct stat& st, bool terminal, std::string& reason) {
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || terminal) return true;
  reason = os2::host::fileKind(st.st_mode) + ", not a file, pipe or terminal";
  return false;
}

// Standard input for "-", else the file `from`, opened into `named`.
std::istream* dumpInput(const std::string& from, std::ifstream& named, std::string& reason) {
  struct stat st;
  if (from == "-") {
    if (fstat(STDIN_FILENO, &st) != 0) {
      reason = std::strerror(errno);
      return nullptr;
    }
    return usableDump(st, isatty(STDIN_FILENO), reason) ? &std::cin : nullptr;
  }
  if (stat(from.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  if (!usableDump(st, false, reason)) return nullptr;
  named.open(from, std::ios::binary);
  if (!named) {
    reason = std::strerror(errno);
    return nullptr;
  }
  return &named;
}

int load(const std::string& file, const std::string& from) {
  // The header is read first: what is no dump leaves the file untouched.
  const std::string source = from == "-" ? "standard input" : from;
  std::string reason;
  std::ifstream named;
  std::istream* in = dumpInput(from, named, reason);
  if (in == nullptr) return trouble(source, reason);
  vrnstore::DumpReader dump(*in);
  if (!dump.readHeader(reason)) return trouble(source, reason);
  StoreFile store;
  if (!store.open(file, StoreFile::Access::kCreate, reason, dump.pageSize())) {
    return trouble(file, reason);
  }
  vrn::GuardedDatabase db;
  if (!openDatabase(db, store, O_RDWR)) return failed(file, errno);
  // Records go into the working copy as they come; a bad one later in the
  // dump discards the copy.
  vrnstore::DumpRecord record;
  for (;;) {
    vrnstore::DumpReader::Next next = dump.next(record, reason);
    if (next == vrnstore::DumpReader::Next::kBad) return trouble(source, reason);
    if (next == vrnstore::DumpReader::Next::kEnd) break;
    vrn::Dbt key(record.key.data(), record.key.size());
    vrn::Dbt value(record.value.data(), record.value.size());
    if (db.put(&key, &value, 0) != 0) return failed(file, errno);
  }
  if (in->bad()) return trouble(source, "read error");
  return finishWriting(db, store, file);
}

int copy(const std::string& file, const std::string& target) {
  StoreFile source;
  std::string reason;
  if (!source.open(file, StoreFile::Access::kRead, reason)) return trouble(file, reason);
  vrn::GuardedDatabase db;
  if (!openDatabase(db, source, O_RDONLY)) return failed(file, errno);
  // Into itself: every record is there already, and the file stays as it is.
  if (source.isFile(target)) return finish(db, file, kDone);
  // The source's lock went with its copy, so the two locks never meet.
  StoreFile into;
  if (!into.open(target, StoreFile::Access::kCreate, reason)) return trouble(target, reason);
  errno = 0;
  if (db.copyTo(0, into.databasePath().c_str()) != 1) return failed(target, errno);
  int status = finish(db, file, kDone);
  if (status != kDone) return status;
  if (!into.commit(reason)) return trouble(target, reason);
  return kDone;
}

struct Command {
  const char* name;
  int operands;  // FILE included
  int optional;  // how many of the last operands may be left out
  const char* synopsis;
  bool takesRaw;
  bool takesFormat;
};
constexpr Command kCommands[] = {
    {"get", 2, 0, "FILE KEY", true, false},      {"put", 3, 0, "FILE KEY VALUE", true, false},
    {"del", 2, 0, "FILE KEY", true, false},      {"dump", 1, 0, "FILE", false, true},
    {"load", 2, 1, "FILE [DUMP]", false, false}, {"copy", 2, 0, "FILE TARGET", false, false},
};
// main reads at most FILE and two more operands, and --raw only with a KEY.
constexpr bool commandsFitMain() {
  for (const Command& c : kCommands) {
    if (c.operands < 1 || c.operands > 3 || c.optional >= c.operands ||
        (c.takesRaw && c.operands < 2)) {
      return false;
    }
  }
  return true;
}
static_assert(commandsFitMain());

}  // namespace

int main(int argc, char** argv) {
  // Records are read byte by byte from a dump: through the stream's own
  // buffer, not the C library's.
  std::ios::sync_with_stdio(false);
  static constexpr vrntools::OptionSpec kOptions[] = {
      {"--raw", ""}, {"--format", "a format (text or db)"}, {"--json", ""}};
  vrntools::CommandLine line;
  if (auto done = vrntools::parseCommandLine(kTool, argc, argv, kOptions, &line)) return *done;
  if (!line.faults.empty()) return usageError(line.faults.front());
  const bool raw = line.has("--raw");
  std::string format;
  if (const std::string* f = line.value("--format")) {
    format = *f;
    if (format != "text" && format != "db") {
      return usageError("unknown format '" + format + "' (text or db)");
    }
  }
  const std::vector<std::string>& operands = line.operands;
  if (operands.empty()) return usageError("no command given");
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (operands[0] == c.name) command = &c;
  }
  if (command == nullptr) return usageError("unknown command '" + operands[0] + "'");
  std::string name = command->name;
  const int given = static_cast<int>(operands.size()) - 1;
  if (given < command->operands - command->optional || given > command->operands) {
    return usageError(name + " takes " + command->synopsis);
  }
  if (raw && !command->takesRaw) return usageError("--raw is for get, put and del");
  if (!format.empty() && !command->takesFormat) return usageError("--format is for dump");
  const bool json = line.has("--json");
  if (json && !command->takesFormat) return usageError("--json is for dump");
  if (json && format == "db") return usageError("--json and --format=db exclude each other");
  const std::string& file = operands[1];
  int status;
  {
    vrntools::DivertedStderr aside;
    dependencyMessages = &aside;
    if (name == "get") {
      status = get(file, operands[2], raw);
    } else if (name == "put") {
      status = put(file, operands[2], operands[3], raw);
    } else if (name == "del") {
      status = del(file, operands[2], raw);
    } else if (name == "dump") {
      status = dump(file, json             ? DumpForm::kJson
                          : format == "db" ? DumpForm::kPortable
                                           : DumpForm::kText);
    } else if (name == "load") {
      status = load(file, given == 2 ? operands[2] : "-");
    } else {
      status = copy(file, operands[2]);
    }
    dependencyMessages = nullptr;
  }
  return reported(status);
}
