// Media files made by ffmpeg for the FFmpeg glue tests, in a directory that lives for the test
// program, and the packets of a file read with libavformat.
#ifndef BRONTILE_MEDIA_FFMPEG_TESTS_FFMPEG_FILES_H_
#define BRONTILE_MEDIA_FFMPEG_TESTS_FFMPEG_FILES_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "media/ffmpeg/ffmpeg_common.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media::testing {

inline const std::string& TestFileDirectory() {
  // Removed when the program ends.
  static base::ScopedTempDir dir;
  static const std::string path = [] {
    (void)dir.CreateUniqueTempDir();
    return dir.GetPath().value();
  }();
  return path;
}

// Runs `ffmpeg -nostdin -v error -y <arguments> <dir>/<name>` once per name; the file's path, or
// empty when ffmpeg failed.
inline std::string MakeMedia(const std::string& name, const std::string& arguments) {
  const std::string path = TestFileDirectory() + "/" + name;
  if (FILE* existing = fopen(path.c_str(), "rb")) {
    fclose(existing);
    return path;
  }
  const std::string command =
      "ffmpeg -nostdin -v error -y " + arguments + " '" + path + "' 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return path;
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_FFMPEG_TESTS_FFMPEG_FILES_H_
