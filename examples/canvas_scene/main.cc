// canvas_scene [--through-picture | --through-flattened-picture] SCENE OUT.png: draws a scene file (see scene.h) through a
// DrawingCanvas into a native 32-bit bitmap filled opaque white and writes it as a PNG; with
// --through-picture the scene is recorded into a picture first and the picture played into the bitmap;
// --through-flattened-picture also flattens the picture and plays the one read back.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/common/image/codecs.h"
#include "examples/canvas_scene/scene.h"
#include "graphics/core/cpu_features.h"

int main(int argc, char** argv) {
  canvas_scene::SceneLimits limits;
  if (argc == 4 && (std::string(argv[1]) == "--through-picture" || std::string(argv[1]) == "--through-flattened-picture")) {
    limits.through_picture = true;
    limits.flatten_picture = std::string(argv[1]) == "--through-flattened-picture";
    ++argv;
    --argc;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: canvas_scene [--through-picture | --through-flattened-picture] SCENE OUT.png\n");
    return 2;
  }
  graphics::InitGraphicsLibraryGlobals();
  const std::string scene_path = argv[1], out_path = argv[2];
  std::ifstream file(scene_path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "%s: error: cannot read the file\n", scene_path.c_str());
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t slash = scene_path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : scene_path.substr(0, slash + 1);
  graphics::Bitmap bitmap;
  std::string error;
  if (!canvas_scene::RenderScene(text, directory, limits, &bitmap, &error)) {
    // The scene's errors start with their line number: "N: ...".
    const size_t colon = error.find(": ");
    if (colon != std::string::npos && colon > 0 && error.find_first_not_of("0123456789") == colon)
      std::fprintf(stderr, "%s:%s:1: error: %s\n", scene_path.c_str(), error.substr(0, colon).c_str(),
                   error.c_str() + colon + 2);
    else
      std::fprintf(stderr, "%s: error: %s\n", scene_path.c_str(), error.c_str());
    return 1;
  }
  std::vector<uint8_t> png;
  if (!engine::image::EncodePng(bitmap, false, &png)) {
    std::fprintf(stderr, "canvas_scene: cannot encode the drawing\n");
    return 1;
  }
  std::ofstream out(out_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  if (!out) {
    std::fprintf(stderr, "canvas_scene: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
