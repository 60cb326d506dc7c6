// Reading back what vrn-inspect --png --verbose drew: the PNG (decoded by
// cairo) and the tool's record of its boxes and labels, and the checks that
// hold for every picture against the JSON listing of the same run.
#ifndef VRN_TESTS_TOOLS_INSPECT_PICTURE_CHECK_H_
#define VRN_TESTS_TOOLS_INSPECT_PICTURE_CHECK_H_

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace vrntest {

constexpr uint32_t kOutline = 0xFF00FF;

struct Png {
  int width = 0, height = 0;
  std::vector<uint32_t> pels;  // 0x00RRGGBB, top row first
  uint32_t at(int x, int y) const { return pels[static_cast<size_t>(y) * width + x]; }
};

inline Png fromSurface(cairo_surface_t* s) {
  Png png;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    png.width = cairo_image_surface_get_width(s);
    png.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < png.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < png.width; ++x) png.pels.push_back(row[x] & 0xFFFFFF);
    }
  }
  cairo_surface_destroy(s);
  return png;
}

// Width 0 when the file is no PNG.
inline Png loadPng(const std::string& path) {
  return fromSurface(cairo_image_surface_create_from_png(path.c_str()));
}

inline Png decodePng(const std::string& bytes) {
  struct Reader {
    const std::string* bytes;
    size_t at = 0;
  } reader{&bytes};
  auto read = [](void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
  };
  return fromSurface(cairo_image_surface_create_from_png_stream(read, &reader));
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
  bool contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};
inline std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

struct Drawn {
  std::string spec;
  Rect rect;
  bool operator==(const Drawn&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Drawn& d) {
  return o << d.spec << " " << d.rect;
}

// The --verbose record: "picture WxH pixels|blank ...", "box SPEC X,Y WxH",
// "label SPEC X,Y WxH"; other lines are skipped.
struct Record {
  int width = -1, height = -1;
  std::string kind;  // "pixels" or "blank"
  std::vector<Drawn> boxes, labels;
};

inline Record parseRecord(const std::string& text) {
  Record r;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    char word[16] = {}, spec[64] = {};
    Rect q;
    if (std::sscanf(line.c_str(), "picture %dx%d %15s", &r.width, &r.height, word) == 3) {
      r.kind = word;
    } else if (std::sscanf(line.c_str(), "%15s %63s %d,%d %dx%d", word, spec, &q.x, &q.y, &q.width,
                           &q.height) == 6) {
      if (std::strcmp(word, "box") == 0) r.boxes.push_back({spec, q});
      if (std::strcmp(word, "label") == 0) r.labels.push_back({spec, q});
    }
  }
  return r;
}

// A listed control's rectangle in the picture of the window listed first
// among `window`'s controls (PM's y up from the screen's bottom turned into
// rows from the window's top).
inline Rect inPicture(const nlohmann::json& window, const nlohmann::json& control) {
  const nlohmann::json& top = window["controls"][0]["rect"];
  const nlohmann::json& r = control["rect"];
  return Rect{
      r["x"].get<int>() - top["x"].get<int>(),
      top["y"].get<int>() + top["height"].get<int>() - (r["y"].get<int>() + r["height"].get<int>()),
      r["width"], r["height"]};
}

// The pels along the edge of `r` that lie in the picture and under no label.
inline std::vector<std::pair<int, int>> openEdge(const Rect& r, const Png& png,
                                                 const std::vector<Drawn>& labels) {
  std::vector<std::pair<int, int>> out;
  auto keep = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= png.width || y >= png.height) return;
    for (const Drawn& l : labels) {
      if (l.rect.contains(x, y)) return;
    }
    out.emplace_back(x, y);
  };
  for (int x = r.x; x < r.x + r.width; ++x) {
    keep(x, r.y);
    keep(x, r.y + r.height - 1);
  }
  for (int y = r.y + 1; y < r.y + r.height - 1; ++y) {
    keep(r.x, y);
    keep(r.x + r.width - 1, y);
  }
  return out;
}

inline bool onEdge(const Rect& r, int x, int y) {
  return r.contains(x, y) &&
         (x == r.x || y == r.y || x == r.x + r.width - 1 || y == r.y + r.height - 1);
}

// What holds for every picture of `window` (a --json listing, --all or not):
// its size is the window's; exactly the visible controls are boxed, each
// labelled with its specification in the listing's order; every pel of a box's
// edge not under a label has the outline colour; each label is a plate of
// that colour beside its box, inside the picture, overlapping no other label;
// and no hidden control's edge has the outline colour where no drawn box or
// label explains it.
inline void expectDrawnAsListed(const nlohmann::json& window, const Record& record,
                                const Png& png) {
  const nlohmann::json& top = window["controls"][0]["rect"];
  ASSERT_TRUE(top.is_object()) << window;
  EXPECT_EQ(png.width, top["width"].get<int>());
  EXPECT_EQ(png.height, top["height"].get<int>());
  EXPECT_EQ(record.width, png.width);
  EXPECT_EQ(record.height, png.height);

  std::vector<Drawn> want;
  std::vector<Rect> hidden;
  for (const nlohmann::json& c : window["controls"]) {
    if (c["visible"].get<bool>() && !c["spec"].is_null()) {
      want.push_back({c["spec"], inPicture(window, c)});
    } else if (c["rect"].is_object()) {
      hidden.push_back(inPicture(window, c));
    }
  }
  ASSERT_EQ(record.boxes, want);
  ASSERT_EQ(record.labels.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(record.labels[i].spec, want[i].spec) << i;
  }

  for (const Drawn& box : record.boxes) {
    const auto edge = openEdge(box.rect, png, record.labels);
    EXPECT_FALSE(edge.empty()) << "box " << box << ": labels hide its whole outline";
    size_t wrong = 0;
    for (auto [x, y] : edge) wrong += png.at(x, y) != kOutline;
    EXPECT_EQ(wrong, 0u) << "box " << box << ": pels of its edge not in the outline colour";
  }

  for (size_t i = 0; i < record.labels.size(); ++i) {
    const Drawn& label = record.labels[i];
    const Rect& l = label.rect;
    EXPECT_TRUE(l.width > 0 && l.height > 0 && l.x >= 0 && l.y >= 0 && l.x + l.width <= png.width &&
                l.y + l.height <= png.height)
        << "label " << label << " is not inside the picture";
    size_t plate = 0;
    for (int y = std::max(l.y, 0); y < std::min(l.y + l.height, png.height); ++y) {
      for (int x = std::max(l.x, 0); x < std::min(l.x + l.width, png.width); ++x) {
        plate += png.at(x, y) == kOutline;
      }
    }
    // The plate, less the black text on it.
    EXPECT_GE(plate * 2, static_cast<size_t>(l.width) * l.height) << "label " << label;
    // Beside its box: touching it or within one label's height of it.
    const Rect& b = record.boxes[i].rect;
    const int gapX = std::max({b.x - (l.x + l.width), l.x - (b.x + b.width), 0});
    const int gapY = std::max({b.y - (l.y + l.height), l.y - (b.y + b.height), 0});
    EXPECT_TRUE(gapX <= l.height && gapY <= l.height)
        << "label " << label << " is not beside its box " << b;
    for (size_t j = 0; j < i; ++j) {
      const Rect& o = record.labels[j].rect;
      EXPECT_FALSE(l.x < o.x + o.width && o.x < l.x + l.width && l.y < o.y + o.height &&
                   o.y < l.y + l.height)
          << "label " << label << " overlaps label " << record.labels[j];
    }
  }

  for (const Rect& h : hidden) {
    size_t outlined = 0;
    for (auto [x, y] : openEdge(h, png, record.labels)) {
      bool explained = false;
      for (const Drawn& box : record.boxes) explained = explained || onEdge(box.rect, x, y);
      outlined += !explained && png.at(x, y) == kOutline;
    }
    EXPECT_EQ(outlined, 0u) << "hidden control at " << h << " has an outline";
  }
}

}  // namespace vrntest

#endif  // VRN_TESTS_TOOLS_INSPECT_PICTURE_CHECK_H_
