// Fixtures of the path-fill tests: a blitter that writes coverage into an image, rectangle paths,
// and the text form of fill files (a header, then one verb a line: "M x y", "L x y", "Q ...",
// "C ...", "Z").
#ifndef BRONTILE_GRAPHICS_TESTS_FILL_FIXTURES_H_
#define BRONTILE_GRAPHICS_TESTS_FILL_FIXTURES_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/blitter.h"

namespace graphics {

// Writes coverage into an image; counts writes outside it and pixels written twice.
class CoverageImage final : public Blitter {
 public:
  CoverageImage(int32_t width, int32_t height)
      : width(width), height(height), pixels(size_t(width) * height, 0), writes(pixels.size(), 0) {}
  void BlitH(int32_t x, int32_t y, int32_t w) override {
    for (int32_t i = 0; i < w; ++i) Put(x + i, y, 255);
  }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override {
    for (int32_t i = 0; runs[i] > 0; i += runs[i])
      for (int32_t k = 0; k < runs[i]; ++k) Put(x + i + k, y, aa[i]);
  }
  void BlitV(int32_t x, int32_t y, int32_t h, uint8_t alpha) override {
    for (int32_t i = 0; i < h; ++i) Put(x, y + i, alpha);
  }
  uint8_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * width + x]; }

  int32_t width, height;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> writes;
  int outside = 0;
  int twice = 0;

 private:
  void Put(int32_t x, int32_t y, uint8_t alpha) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
      ++outside;
      return;
    }
    const size_t i = size_t(y) * width + x;
    if (writes[i]++ != 0) ++twice;
    pixels[i] = alpha;
  }
};

inline VectorPath Rectangle(float l, float t, float r, float b, bool clockwise = true) {
  VectorPath path;
  path.MoveTo({l, t});
  if (clockwise) {
    path.LineTo({r, t});
    path.LineTo({r, b});
    path.LineTo({l, b});
  } else {
    path.LineTo({l, b});
    path.LineTo({r, b});
    path.LineTo({r, t});
  }
  path.Close();
  return path;
}

// Reads verbs into `path` until the stream ends or, with `stop_at_close`, after the first "Z".
// False for an unknown verb or a missing number.
inline bool ParseVerbLines(std::istream& in, VectorPath* path, bool stop_at_close) {
  std::string verb;
  while (in >> verb) {
    float v[6];
    const int n = verb == "M" || verb == "L" ? 2 : verb == "Q" ? 4 : verb == "C" ? 6 : verb == "Z" ? 0 : -1;
    if (n < 0) return false;
    for (int i = 0; i < n; ++i)
      if (!(in >> v[i])) return false;
    if (verb == "M") path->MoveTo({v[0], v[1]});
    else if (verb == "L") path->LineTo({v[0], v[1]});
    else if (verb == "Q") path->QuadTo({v[0], v[1]}, {v[2], v[3]});
    else if (verb == "C") path->CubicTo({v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]});
    else {
      path->Close();
      if (stop_at_close) return true;
    }
  }
  return !stop_at_close;
}

struct FillFile {
  int32_t width = 0, height = 0;
  VectorPath path;
};

// "width height rule", then one verb a line. False for a malformed file.
inline bool ParseFillFile(const std::string& text, FillFile* out) {
  std::istringstream in(text);
  std::string rule;
  if (!(in >> out->width >> out->height >> rule) || out->width <= 0 || out->height <= 0 || out->width > 4096 ||
      out->height > 4096)
    return false;
  const char* rules[] = {"nonzero", "evenodd", "inverse-nonzero", "inverse-evenodd"};
  int32_t fill = -1;
  for (int32_t i = 0; i < 4; ++i)
    if (rule == rules[i]) fill = i;
  if (fill < 0) return false;
  if (!ParseVerbLines(in, &out->path, false)) return false;
  out->path.set_fill_type(fill);
  return true;
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The files named "*<extension>" of the directory named by the environment variable; nothing
// when it is not set.
inline std::optional<std::vector<std::string>> CorpusFiles(const char* variable, const std::string& extension) {
  std::optional<std::string> corpus = base::GetEnv(variable);
  if (!corpus || corpus->empty()) return std::nullopt;
  std::vector<std::string> files;
  for (const base::FilePath& name : base::ListDirectory(base::FilePath(*corpus)))
    if (name.Extension() == extension) files.push_back(name.value());
  return files;
}

inline void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One star polygon of fill_reference.py's "stars" cases with its references: the exact
// centre-sampled fill, cairo's aliased fill and the near-the-outline map (width x height bytes).
struct StarPolygonReference {
  std::string header;  // the fill file's first line
  FillFile file;
  std::string centre, cairo, near;
};

// The `count` star polygons the script draws from `seed` into `dir`; empty (with the failing
// command in `error`) when the script fails or a case does not read back whole.
inline std::vector<StarPolygonReference> StarPolygonReferences(const std::string& python, const std::string& scripts,
                                                               const std::string& dir, int seed, int count,
                                                               std::string* error) {
  const std::string command = python + " " + scripts + "/fill_reference.py " + dir + " stars " + std::to_string(seed) +
                              " " + std::to_string(count);
  std::vector<StarPolygonReference> out;
  if (std::system(command.c_str()) != 0) {
    *error = command;
    return {};
  }
  for (int index = 0; index < count; ++index) {
    const std::string base = dir + "/" + std::to_string(index);
    StarPolygonReference r;
    const std::string text = ReadFile(base + ".path");
    r.header = text.substr(0, text.find('\n'));
    r.centre = ReadFile(base + ".centre.a8");
    r.cairo = ReadFile(base + ".cairo.a8");
    r.near = ReadFile(base + ".near");
    const size_t size = ParseFillFile(text, &r.file) ? size_t(r.file.width) * r.file.height : 0;
    if (size == 0 || r.centre.size() != size || r.cairo.size() != size || r.near.size() != size) {
      *error = base + " is incomplete";
      return {};
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TESTS_FILL_FIXTURES_H_
