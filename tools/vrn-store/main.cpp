// vrn-store: the record store's files from the command line.
//
//   vrn-store dump FILE              every record: key " = " value, printed forms
//   vrn-store get FILE KEY           the printed form of KEY's value
//   vrn-store put FILE KEY VALUE     stores VALUE under KEY (creates FILE, mode 0600)
//   vrn-store del FILE KEY           removes KEY
//   vrn-store copy FILE TARGET       copies every record into TARGET
//
// Keys and values given as text are stored with their terminating zero, as a
// Dbt assigned from text holds them. Exit status: 0 done, 1 key not found,
// 2 bad usage or a file that cannot be opened or written.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "vrnuser/store.h"

namespace {

constexpr int kDone = 0;
constexpr int kNotFound = 1;
constexpr int kTrouble = 2;

const char kUsage[] =
    "usage: vrn-store dump FILE\n"
    "       vrn-store get FILE KEY\n"
    "       vrn-store put FILE KEY VALUE\n"
    "       vrn-store del FILE KEY\n"
    "       vrn-store copy FILE TARGET\n";

int usage() {
  std::cerr << kUsage;
  return kTrouble;
}

// The file's name and the system's reason for the last failure.
int trouble(const std::string& file, int error) {
  std::cerr << "vrn-store: " << file << ": " << (error != 0 ? std::strerror(error) : "failed")
            << "\n";
  return kTrouble;
}

int notFound(const std::string& file, const char* key) {
  std::cerr << "vrn-store: " << file << ": no record for key \"" << key << "\"\n";
  return kNotFound;
}

// Files of the older hash format (Berkeley DB 1.85 and 1.86) begin with the
// hash magic number and version 2 or 3, in either byte order; this store's
// library reads only its own format, so say what the file is.
bool isOldHashFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[8];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  auto little = [&](int at) {
    return uint32_t{head[at]} | uint32_t{head[at + 1]} << 8 | uint32_t{head[at + 2]} << 16 |
           uint32_t{head[at + 3]} << 24;
  };
  auto big = [&](int at) {
    return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 |
           uint32_t{head[at + 3]};
  };
  constexpr uint32_t kHashMagic = 0x061561;
  if (little(0) == kHashMagic && (little(4) == 2 || little(4) == 3)) return true;
  if (big(0) == kHashMagic && (big(4) == 2 || big(4) == 3)) return true;
  return false;
}

bool openFile(vrn::GuardedDatabase& db, const std::string& file, int flags) {
  errno = 0;
  return db.open(file.c_str(), flags, 0600, nullptr) == 0;
}

int cannotOpen(const std::string& file) {
  int error = errno;
  if (error == EINVAL && isOldHashFile(file)) {
    std::cerr << "vrn-store: " << file
              << ": a hash file of Berkeley DB 1.85/1.86, not of this store's format; convert it "
                 "with: db_dump185 OLD | db_load -t hash NEW\n";
    return kTrouble;
  }
  return trouble(file, error);
}

// Closing writes the file; a failure there is a failure of the command.
int finish(vrn::GuardedDatabase& db, const std::string& file, int status) {
  errno = 0;
  if (db.close() != 0) return trouble(file, errno);
  return status;
}

int dump(const std::string& file) {
  vrn::GuardedDatabase db;
  if (!openFile(db, file, O_RDONLY)) return cannotOpen(file);
  vrn::Dbt key, value;
  int rc = db.seq(&key, &value, R_FIRST);
  while (rc == 0) {
    std::cout << key << " = " << value << "\n";
    rc = db.seq(&key, &value, R_NEXT);
  }
  if (rc < 0) return trouble(file, errno);
  std::cout.flush();
  return finish(db, file, kDone);
}

int get(const std::string& file, const char* text) {
  vrn::GuardedDatabase db;
  if (!openFile(db, file, O_RDONLY)) return cannotOpen(file);
  vrn::Dbt key(text), value;
  int rc = db.get(&key, &value, 0);
  if (rc < 0) return trouble(file, errno);
  if (rc > 0) return notFound(file, text);
  std::cout << value << "\n";
  return finish(db, file, kDone);
}

int put(const std::string& file, const char* keyText, const char* valueText) {
  vrn::GuardedDatabase db;
  if (!openFile(db, file, O_RDWR | O_CREAT)) return cannotOpen(file);
  vrn::Dbt key(keyText), value(valueText);
  if (db.put(&key, &value, 0) != 0) return trouble(file, errno);
  return finish(db, file, kDone);
}

int del(const std::string& file, const char* text) {
  vrn::GuardedDatabase db;
  if (!openFile(db, file, O_RDWR)) return cannotOpen(file);
  vrn::Dbt key(text);
  int rc = db.del(&key, 0);
  if (rc < 0) return trouble(file, errno);
  if (rc > 0) return notFound(file, text);
  return finish(db, file, kDone);
}

int copy(const std::string& file, const std::string& target) {
  vrn::GuardedDatabase db;
  if (!openFile(db, file, O_RDONLY)) return cannotOpen(file);
  errno = 0;
  if (db.copyTo(0, target.c_str()) != 1) return trouble(target, errno);
  return finish(db, file, kDone);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return kDone;
  }
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string file = argv[2];
  if (command == "dump" && argc == 3) return dump(file);
  if (command == "get" && argc == 4) return get(file, argv[3]);
  if (command == "put" && argc == 5) return put(file, argv[3], argv[4]);
  if (command == "del" && argc == 4) return del(file, argv[3]);
  if (command == "copy" && argc == 4) return copy(file, argv[3]);
  return usage();
}
