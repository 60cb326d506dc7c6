// DB->verify and DB->open with their messages caught, so that nothing
// reaches the console.
#include "native_database.h"

#include <db.h>

namespace vrnstore {

namespace {

std::string firstComplaint;

void collect(const char* message) {
  if (!firstComplaint.empty() || message == nullptr) return;
  firstComplaint = message;
}

void onError(const DB_ENV*, const char*, const char* message) { collect(message); }
void onMessage(const DB_ENV*, const char* message) { collect(message); }

// One line, and the path the verifier was given left out: the caller names
// the file in its own words.
std::string tidy(std::string text, const std::string& path) {
  for (size_t at; (at = text.find(path)) != std::string::npos;) {
    size_t end = at + path.size();
    if (text.compare(end, 2, ": ") == 0) end += 2;
    text.erase(at, end - at);
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// A handle whose messages come here; null with `reason` set on failure.
DB* quietHandle(std::string& reason) {
  DB* db = nullptr;
  int rc = db_create(&db, nullptr, 0);
  if (rc != 0) {
    reason = db_strerror(rc);
    return nullptr;
  }
  firstComplaint.clear();
  db->set_errcall(db, onError);
  db->set_msgcall(db, onMessage);
  return db;
}

std::string complaint(int rc, const std::string& path) {
  return tidy(firstComplaint.empty() ? db_strerror(rc) : firstComplaint, path);
}

}  // namespace

bool verifyStoreFile(const std::string& path, std::string& reason) {
  DB* db = quietHandle(reason);
  if (db == nullptr) return false;
  // verify releases the handle whatever it answers.
  int rc = db->verify(db, path.c_str(), nullptr, nullptr, 0);
  if (rc != 0) {
    reason = complaint(rc, path);
    return false;
  }
  // The verifier passes some meta page flags that opening then refuses
  // (partitions, an unknown flag), and the historic interface would say so
  // on standard error: open it here first, read-only, where it is quiet.
  db = quietHandle(reason);
  if (db == nullptr) return false;
  rc = db->open(db, nullptr, path.c_str(), nullptr, DB_HASH, DB_RDONLY, 0);
  if (rc != 0) {
    reason = complaint(rc, path);
    db->close(db, 0);
    return false;
  }
  db->close(db, 0);
  return true;
}

bool createStoreFile(const std::string& path, uint32_t pageSize, std::string& reason) {
  DB* db = quietHandle(reason);
  if (db == nullptr) return false;
  int rc = pageSize != 0 ? db->set_pagesize(db, pageSize) : 0;
  if (rc == 0) rc = db->open(db, nullptr, path.c_str(), nullptr, DB_HASH, DB_CREATE, 0600);
  if (rc != 0) {
    reason = complaint(rc, path);
    db->close(db, 0);
    return false;
  }
  rc = db->close(db, 0);
  if (rc != 0) {
    reason = complaint(rc, path);
    return false;
  }
  return true;
}

}  // namespace vrnstore
