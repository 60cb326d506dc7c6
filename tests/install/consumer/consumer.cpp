// A C++ program of a user: the record store's classes and the C API, from
// the installed headers, against the installed library.
#include <fcntl.h>
#include <vrnuser/store.h>
#include <vrnuser/vrn.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  vrn::GuardedDatabase db;
  if (db.open(argv[1], O_RDWR | O_CREAT, 0600, nullptr) != 0) return 3;
  vrn::Dbt key("anna"), value("room 12"), found;
  if (db.put(&key, &value, 0) != 0) return 4;
  db.request();
  const int got = db.get(&key, &found, 0);
  if (got == 0) std::cout << "store " << found << "\n";
  db.release();
  std::cout << "notify " << VRN_Notify("save", "report.txt", nullptr) << "\n";
  return got == 0 && db.close() == 0 ? 0 : 5;
}
