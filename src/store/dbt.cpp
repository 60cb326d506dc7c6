// The record buffer and its printed form.
#include <cstring>
#include <new>
#include <ostream>
#include <type_traits>

#include "vrnuser/store.h"

namespace vrn {

// A Dbt is handed to the database as its DBT: the leading fields must match.
static_assert(std::is_standard_layout_v<Dbt>);
static_assert(offsetof(Dbt, data) == offsetof(DBT, data));
static_assert(offsetof(Dbt, size) == offsetof(DBT, size));
static_assert(sizeof(Dbt::data) == sizeof(DBT::data));
static_assert(sizeof(Dbt::size) == sizeof(DBT::size));
static_assert(sizeof(Dbt::owned) == 1);

namespace {
constexpr unsigned char kOwned = 0x01;
}

Dbt::Dbt(const char* s) { *this = s; }

Dbt::Dbt(const Dbt& other) { *this = other; }

Dbt& Dbt::operator=(const char* s) {
  if (s == nullptr) {
    drop();
    data = nullptr;
    size = 0;
    return *this;
  }
  take(s, std::strlen(s) + 1);
  return *this;
}

Dbt& Dbt::operator=(const Dbt& other) {
  if (&other == this) return *this;
  if (other.data == nullptr) {
    drop();
    data = nullptr;
    size = other.size;
    return *this;
  }
  take(other.data, other.size);
  return *this;
}

// The new copy is made before the old data goes, so that a source pointing
// into this Dbt's own bytes is still there to be copied.
void Dbt::take(const void* bytes, size_t length) {
  void* copy = ::operator new(length, std::nothrow);
  if (copy != nullptr && length != 0) std::memcpy(copy, bytes, length);
  drop();
  data = copy;
  size = copy != nullptr ? length : 0;
  owned = copy != nullptr ? kOwned : 0;
}

void Dbt::drop() {
  if ((owned & kOwned) != 0) ::operator delete(data);
  owned &= static_cast<unsigned char>(~kOwned);
}

void Dbt::borrow(const void* bytes, size_t length) {
  // The dependency may hand back the very bytes it was given (a cursor key):
  // those stay as they are, owned or not.
  if (bytes == data && length == size) return;
  drop();
  data = const_cast<void*>(bytes);
  size = length;
}

std::ostream& operator<<(std::ostream& os, const Dbt& d) {
  // The stream's width is meant for the size; the framing text must not use
  // it up.
  const std::streamsize width = os.width(0);
  os << "Dbt(\"";
  if (d.data != nullptr && d.size > 0 && os.good()) {
    os.write(static_cast<const char*>(d.data), static_cast<std::streamsize>(d.size - 1));
  }
  os << "\", ";
  os.width(width);
  os << d.size << ")";
  return os;
}

}  // namespace vrn
