#include "platform/base/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "vrnuser/platform/dos.h"

namespace os2 {
namespace detail {
namespace {

// Host code sets that carry an IBM code page number. glibc names them as
// nl_langinfo(CODESET) reports them; the comparison ignores case.
struct CodesetPage {
  std::string_view codeset;
  uint32_t codePage;
};
constexpr CodesetPage kCodesetPages[] = {
    {"UTF-8", 1208},      {"ANSI_X3.4-1968", 367}, {"ISO-8859-1", 819}, {"ISO-8859-2", 912},
    {"ISO-8859-5", 915},  {"ISO-8859-7", 813},     {"ISO-8859-8", 916}, {"ISO-8859-9", 920},
    {"ISO-8859-15", 923}, {"KOI8-R", 878},         {"EUC-JP", 954},     {"EUC-KR", 970},
    {"GB2312", 1383},     {"GBK", 1386},           {"GB18030", 1392},   {"BIG5", 950},
    {"SHIFT_JIS", 943},   {"CP1250", 1250},        {"CP1251", 1251},    {"CP1252", 1252},
};
static_assert(std::size(kCodesetPages) == 20);
static_assert(kCodesetPages[0].codePage == 1208 && kCodesetPages[1].codePage == 367,
              "UTF-8 and ASCII are the pages every Linux locale gives");

// Code pages whose iconv name is neither IBM<n> nor CP<n>.
struct PageName {
  uint32_t codePage;
  std::string_view iconvName;
};
constexpr PageName kPageNames[] = {{1208, "UTF-8"}, {1386, "GBK"}, {1392, "GB18030"}};
static_assert(std::size(kPageNames) == 3);
static_assert(std::is_sorted(std::begin(kPageNames), std::end(kPageNames),
                             [](const PageName& a, const PageName& b) {
                               return a.codePage < b.codePage;
                             }));

// The 16-bit side every probe converts against.
constexpr const char* kUcsName = "UTF-16LE";

bool iconvHas(const std::string& name) {
  iconv_t cd = iconv_open(name.c_str(), kUcsName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// Probing opens gconv modules, which costs far more than a map lookup; the
// answer for a number never changes while the process runs.
std::mutex g_namesMutex;
std::map<uint32_t, std::string>* g_names = nullptr;

// A child forked while another thread probed must not inherit a held lock.
void lockNames() { g_namesMutex.lock(); }
void unlockNames() { g_namesMutex.unlock(); }
[[maybe_unused]] const int g_atfork = pthread_atfork(lockNames, unlockNames, unlockNames);

std::string probe(uint32_t codePage) {
  const std::string number = std::to_string(codePage);
  for (const std::string& name : {"IBM" + number, "CP" + number}) {
    if (iconvHas(name)) return name;
  }
  for (const PageName& p : kPageNames) {
    if (p.codePage == codePage && iconvHas(std::string(p.iconvName))) {
      return std::string(p.iconvName);
    }
  }
  return {};
}

// The number in "IBM850", "IBM-850", "CP1252", 0 when the name is no such name.
uint32_t numberedPage(std::string_view codeset) {
  for (std::string_view prefix : {"IBM-", "IBM", "CP"}) {
    if (codeset.size() > prefix.size() &&
        strncasecmp(codeset.data(), prefix.data(), prefix.size()) == 0) {
      std::string_view digits = codeset.substr(prefix.size());
      uint32_t value = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec == std::errc() && end == digits.data() + digits.size()) return value;
      return 0;
    }
  }
  return 0;
}

}  // namespace

std::string environmentCodeset() {
  // newlocale reads the environment as setlocale(LC_CTYPE, "") would, but
  // leaves the process's locale, which belongs to the program, alone.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0))
    loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";
  std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return codeset;
}

uint32_t codePageOfCodeset(const std::string& codeset) {
  for (const CodesetPage& c : kCodesetPages) {
    if (codeset.size() == c.codeset.size() &&
        strncasecmp(codeset.c_str(), c.codeset.data(), c.codeset.size()) == 0) {
      return c.codePage;
    }
  }
  return numberedPage(codeset);
}

std::string iconvNameOfCodePage(uint32_t codePage) {
  if (codePage == 0) return {};
  std::lock_guard<std::mutex> lock(g_namesMutex);
  if (g_names == nullptr) g_names = new std::map<uint32_t, std::string>;  // lives to the end
  auto it = g_names->find(codePage);
  if (it == g_names->end()) it = g_names->emplace(codePage, probe(codePage)).first;
  return it->second;
}

}  // namespace detail

uint32_t DosQueryCp(uint32_t cb, uint32_t* codePages, uint32_t* returned) {
  if (codePages == nullptr || returned == nullptr) return ERROR_INVALID_PARAMETER;
  *returned = 0;
  const uint32_t page = detail::codePageOfCodeset(detail::environmentCodeset());
  if (page == 0) return ERROR_GEN_FAILURE;
  // The current page first, then the prepared ones: one page is prepared, the
  // one the environment chose.
  const uint32_t list[] = {page, page};
  const uint32_t fit = std::min<uint32_t>(cb / sizeof(uint32_t), std::size(list));
  std::copy_n(list, fit, codePages);
  *returned = fit * sizeof(uint32_t);
  return fit < std::size(list) ? ERROR_CPLIST_TOO_SMALL : NO_ERROR;
}

}  // namespace os2
