// vrn-inspect --png on desktop descriptions: the in-memory desktop draws its
// windows as plain boxes, and the picture holds exactly the listing's visible
// controls outlined and labelled (desktop.json: a hidden entry field of its
// own, a hidden group, a hidden notebook page); a window that closes while it
// is captured, no match, and bad options or files each end with one line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "tools/inspect/inspect_run.h"
#include "tools/inspect/picture_check.h"

namespace vrntest {
namespace {

using nlohmann::json;

const std::string kDesktop = VRN_INSPECT_DIR "/desktop.json";
constexpr uint32_t kGround = 0xECECEC;  // the sim's top-level area
constexpr uint32_t kBoxFill = 0xFFFFFF;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

TEST(InspectPngDesktop, PlainBoxesWithEveryVisibleControlLabelledAsListed) {
  const std::string png = makeTempDir() + "/editor.png";
  ProcessResult r = runInspect(
      {"--desktop", kDesktop, "--json", "--all", "--png", png, "--verbose", "Editor - notes*"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = parseListing(r);
  ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
  const json& window = doc["windows"][0];
  const Record record = parseRecord(r.err);
  EXPECT_EQ(record.kind, "pixels") << r.err;
  const Png picture = loadPng(png);
  ASSERT_GT(picture.width, 0) << "no PNG at " << png;
  expectDrawnAsListed(window, record, picture);
  // The hidden ones are there to be left out.
  size_t hidden = 0;
  for (const json& c : window["controls"]) hidden += !c["visible"].get<bool>();
  EXPECT_GE(hidden, 3u) << r.out;

  // Plain boxes: groupA (window rect 10,200 280x140 in a 600x400 frame) is
  // filled white inside its edge; the frame's own area between the boxes is
  // the ground.
  EXPECT_EQ(picture.at(150, 100), kBoxFill);
  EXPECT_EQ(picture.at(295, 100), kGround);
}

TEST(InspectPngDesktop, PngToStandardOutputPutsTheListingOnStandardError) {
  ProcessResult r = runInspect({"--desktop", kDesktop, "--png", "-", "Editor - notes*"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Png picture = decodePng(r.out);
  EXPECT_EQ(picture.width, 600);
  EXPECT_EQ(picture.height, 400);
  EXPECT_EQ(r.err.rfind("window \"Editor - notes.txt - Modified\" selected\n", 0), 0u) << r.err;
}

TEST(InspectPngDesktop, AWindowThatClosesWhileCapturedIsExitOneWithOneLine) {
  const std::string dir = makeTempDir();
  const std::string description = dir + "/closing.json";
  std::ofstream(description) << R"({ "windows": [ { "text": "Closing", "id": 5,
      "rect": [10, 10, 200, 100], "closesWhenCaptured": true,
      "children": [ { "id": 101, "rect": [10, 10, 50, 20] } ] } ] })";
  const std::string png = dir + "/closing.png";
  ProcessResult r = runInspect({"--desktop", description, "--png", png, "--verbose", "Closing"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(linesOf(r.err),
            std::vector<std::string>{
                "vrn-inspect: the window \"Closing\" went away while it was captured"});
  // The listing was read before: it stands.
  EXPECT_EQ(r.out.rfind("window \"Closing\" selected\n", 0), 0u) << r.out;
  EXPECT_FALSE(exists(png));
}

TEST(InspectPngDesktop, AWindowTooLargeForAPictureIsRefusedBeforeAnythingIsMade) {
  const std::string dir = makeTempDir();
  const std::string description = dir + "/huge.json";
  std::ofstream(description) << R"({ "screen": { "width": 30000, "height": 30000 },
      "windows": [ { "text": "Huge", "rect": [0, 0, 20000, 20000] } ] })";
  const std::string png = dir + "/huge.png";
  ProcessResult r = runInspect({"--desktop", description, "--png", png, "Huge"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(linesOf(r.err), std::vector<std::string>{"vrn-inspect: cannot write the picture: the "
                                                     "window is too large for a picture "
                                                     "(20000x20000)"});
  EXPECT_FALSE(exists(png));
}

struct Refused {
  const char* what;
  // "PNG" stands for the picture's path, "DIR" for one in a missing folder.
  std::vector<std::string> args;
  int exitCode;
  std::string errStart;
};

class InspectPngRefuses : public testing::TestWithParam<Refused> {};

TEST_P(InspectPngRefuses, WithOneLineAndNoPicture) {
  const std::string dir = makeTempDir();
  const std::string png = dir + "/out.png";
  std::vector<std::string> args{"--desktop", kDesktop};
  for (const std::string& a : GetParam().args) {
    args.push_back(a == "PNG" ? png : a == "DIR" ? dir + "/missing/out.png" : a);
  }
  ProcessResult r = runInspect(args);
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
  EXPECT_NE(r.err.find(GetParam().errStart), std::string::npos) << r.err;
  EXPECT_FALSE(exists(png));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InspectPngRefuses,
    testing::Values(
        Refused{"NoMatch", {"--png", "PNG", "Nothing*"}, 1, "vrn-inspect: no picture: no visible"},
        Refused{"HiddenOnly",
                {"--all", "--png", "PNG", "Editor - hidden"},
                1,
                "vrn-inspect: no picture: no visible"},
        Refused{"NoFile", {"Editor", "--png"}, 2, "vrn-inspect: --png needs a file"},
        Refused{"EmptyFile", {"--png=", "Editor"}, 2, "vrn-inspect: --png needs a file"},
        Refused{"VerboseAlone", {"--verbose", "Editor"}, 2, "vrn-inspect: --verbose tells"},
        Refused{"UnwritableFile",
                {"--png", "DIR", "Editor"},
                2,
                "vrn-inspect: cannot write the picture: "}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vrntest
