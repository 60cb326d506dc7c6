// What UniTextString adds to a conversion: a 40-character text to code page
// 850 bytes and back, through UniTextString with its cached converter, against
// bare iconv with a descriptor opened once and a buffer of its own. The goal
// is at most 1.2 times the bare time in each direction.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/ratio_reporter.h"
#include "vrnuser/foundation/text_string.h"
#include "vrnuser/foundation/uni_text_string.h"

namespace {

// 40 characters, a few of them outside ASCII.
const char16_t kText[] = u"Gr\u00FC\u00DFe aus K\u00F6ln: 12 \u00C4pfel, 3 Birnen, s\u00FC\u00DF!";
static_assert(sizeof kText / sizeof kText[0] == 41);

std::vector<uint16_t> textUnits() { return std::vector<uint16_t>(kText, kText + 41); }

// The text as bytes of 850, for the direction into 16-bit text.
std::string textBytes() {
  vrn::UniTextString s(textUnits().data());
  s.setCodePage(850);
  vrn::TextString out;
  s.toBytes(out);
  return out.c_str();
}

void BM_IconvToBytes(benchmark::State& state) {
  iconv_t cd = iconv_open("IBM850", "UTF-16LE");
  std::vector<uint16_t> in = textUnits();
  char out[128];
  for (auto _ : state) {
    char* from = reinterpret_cast<char*>(in.data());
    size_t fromLeft = in.size() * 2;
    char* to = out;
    size_t toLeft = sizeof out;
    iconv(cd, &from, &fromLeft, &to, &toLeft);
    benchmark::DoNotOptimize(out);
  }
  iconv_close(cd);
}

void BM_UniToBytes(benchmark::State& state) {
  vrn::UniTextString s(textUnits().data());
  s.setCodePage(850);
  vrn::TextString out;
  for (auto _ : state) {
    s.toBytes(out);
    benchmark::DoNotOptimize(out.c_str());
  }
}

void BM_IconvFromBytes(benchmark::State& state) {
  iconv_t cd = iconv_open("UTF-16LE", "IBM850");
  std::string in = textBytes();
  uint16_t out[128];
  for (auto _ : state) {
    char* from = in.data();
    size_t fromLeft = in.size() + 1;
    char* to = reinterpret_cast<char*>(out);
    size_t toLeft = sizeof out;
    iconv(cd, &from, &fromLeft, &to, &toLeft);
    benchmark::DoNotOptimize(out);
  }
  iconv_close(cd);
}

void BM_UniFromBytes(benchmark::State& state) {
  vrn::UniTextString s;
  s.setCodePage(850);
  std::string in = textBytes();
  for (auto _ : state) {
    s.fromBytes(in.c_str(), 1);
    benchmark::DoNotOptimize(s.data());
  }
}

BENCHMARK(BM_IconvToBytes)->Repetitions(9);
BENCHMARK(BM_UniToBytes)->Repetitions(9);
BENCHMARK(BM_IconvFromBytes)->Repetitions(9);
BENCHMARK(BM_UniFromBytes)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
  if (!vrn::bench::initializeInterleaved(argc, argv)) return 1;
  vrn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const struct {
    const char* what;
    const char* bare;
    const char* ours;
  } pairs[] = {{"16-bit text to 850 bytes", "BM_IconvToBytes", "BM_UniToBytes"},
               {"850 bytes to 16-bit text", "BM_IconvFromBytes", "BM_UniFromBytes"}};
  for (const auto& p : pairs) {
    const auto* bare = reporter.passes(p.bare);
    const auto* ours = reporter.passes(p.ours);
    if (bare == nullptr || ours == nullptr) continue;
    const double b = vrn::bench::median(*bare), o = vrn::bench::median(*ours);
    std::printf(
        "uni convert, %s (40 characters): bare iconv %.1f ns, UniTextString %.1f ns (median), "
        "ratio %.3f; goal at most 1.2: %s\n",
        p.what, b, o, o / b, o / b <= 1.2 ? "met" : "not met");
  }
  benchmark::Shutdown();
  return 0;
}
