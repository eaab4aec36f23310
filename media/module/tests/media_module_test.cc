// The media module's loader refuses what is not a media module of this build with a clear reason,
// and a process whose module is missing goes on without FFmpeg's decoders.
#include "media/module/media_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace media {
namespace {

TEST(MediaModuleTest, FilesThatAreNoModuleOfThisBuildAreRefused) {
  const std::filesystem::path text_file = std::filesystem::temp_directory_path() /
                                          ("media-module-" + std::to_string(::getpid()) + ".so");
  std::ofstream(text_file) << "not a shared library\n";
  struct Case {
    std::string path;
    std::string error;  // a part of the reason
  };
  const Case cases[] = {
      {"/nonexistent/libbrontile_media.so", "the media module cannot be loaded: cannot open /nonexistent/"},
      {text_file.string(), "the media module cannot be loaded: "},
      {"libbrontile_media.so", "names no directory"},
      // A real library, but no media module.
      {"/lib/x86_64-linux-gnu/libz.so.1", "is not a media module (it has no BrontileMediaModuleFactories)"},
      {STALE_MODULE, "was built for another version of the program"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(LoadMediaModuleFile(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
  }
  std::filesystem::remove(text_file);
}

// The module beside the executable by default; the variable names another, and set but empty it
// turns the module off. The process's outcome is kept: a missing module is asked for once.
TEST(MediaModuleTest, MissingModuleLeavesNoDecodersAndAClearReason) {
  ::unsetenv(kMediaModulePathVariable);
  const std::string beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() / kMediaModuleFileName;
  EXPECT_EQ(MediaModulePath(), beside);
  ::setenv(kMediaModulePathVariable, "", 1);
  EXPECT_EQ(MediaModulePath(), "");
  ::setenv(kMediaModulePathVariable, "/nonexistent/libbrontile_media.so", 1);
  EXPECT_EQ(MediaModulePath(), "/nonexistent/libbrontile_media.so");

  EXPECT_EQ(MediaModuleLoadError(), "");
  EXPECT_EQ(GetMediaModule(), nullptr);
  EXPECT_EQ(MediaModuleLoadError(), "the media module cannot be loaded: cannot open /nonexistent/libbrontile_media.so");
  ::unsetenv(kMediaModulePathVariable);
  EXPECT_EQ(GetMediaModule(), nullptr);
}

}  // namespace
}  // namespace media
