#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/common/archive/tests/archive_writer.h"
#include "runtime/common/archive_module.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using test::ScriptTest;

constexpr char kMain[] = "console.log('main');\n";
constexpr char kUtil[] = "module.exports = 1;\n";
constexpr char kTool[] = "#!/bin/sh\necho tool\n";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ArchiveModuleTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    RegisterCommonModules();
    InstallLinkedModules(node::GetCurrentEnvironment(context()));

    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    archive_path_ = temp_.GetPath().ToStd() / "app.vult";
    runtime::testing::ArchiveWriter writer;
    writer.AddFile("main.js", kMain, {.integrity = true});
    writer.AddFile("lib/util.js", kUtil);
    writer.Node("lib/empty")[kArchiveChildrenKey] = Json::objectValue;
    writer.AddFile("bin/tool", kTool, {.executable = true, .unpacked = true});
    writer.AddLink("latest.js", "main.js");
    writer.AddLink("library", "lib");
    data_offset_ = 8 + writer.Write(archive_path_);

    SetGlobal("archivePath", StringToScriptText(archive_path_.string()));
    ASSERT_FALSE(Run("globalThis.mod = process._linkedBinding('brontile_common_archive');"
                     "globalThis.archive = new mod.Archive(archivePath);")
                     .IsEmpty())
        << last_error();
  }

  v8::Local<v8::Value> StringToScriptText(const std::string& text) {
    return v8::String::NewFromUtf8(isolate(), text.c_str()).ToLocalChecked();
  }

  std::string Json(const std::string& script) {
    return RunAs<std::string>("JSON.stringify(" + script + ")");
  }

  base::ScopedTempDir temp_;
  std::filesystem::path archive_path_;
  uint64_t data_offset_ = 0;
};

TEST_F(ArchiveModuleTest, ModulesAreRegisteredByName) {
  ASSERT_NE(FindLinkedModule(kArchiveModuleName), nullptr);
  EXPECT_EQ(FindLinkedModule(kArchiveModuleName)->nm_context_register_func, &InitArchiveModule);
  EXPECT_EQ(FindLinkedModule("brontile_common_nothing"), nullptr);
  // Registering again changes nothing.
  size_t count = GetLinkedModules().size();
  RegisterCommonModules();
  EXPECT_EQ(GetLinkedModules().size(), count);

  EXPECT_EQ(Json("Object.keys(mod)"), "[\"Archive\",\"splitPath\"]");
  EXPECT_EQ(RunAs<std::string>("mod.Archive.name + ' ' + mod.splitPath.name"), "Archive splitPath");
  EXPECT_EQ(Json("Object.getOwnPropertyNames(mod.Archive.prototype).sort()"),
            "[\"constructor\",\"copyFileOut\",\"getArchiveFileDescriptorNumber\",\"getFileInfo\","
            "\"readdir\",\"realpath\",\"stat\"]");
  EXPECT_EQ(Json("process._linkedBinding('brontile_common_empty')"), "{}");
  EXPECT_NE(RunExpectingError("process._linkedBinding('brontile_common_nothing')"), "")
      << "an unknown module name throws";
}

TEST_F(ArchiveModuleTest, FileInformation) {
  const std::string hash = Sha256Hex(kMain, sizeof(kMain) - 1);
  EXPECT_EQ(Json("archive.getFileInfo('main.js')"),
            "{\"size\":" + std::to_string(sizeof(kMain) - 1) + ",\"unpacked\":false,\"offset\":" +
                std::to_string(data_offset_) + ",\"integrity\":{\"algorithm\":\"SHA256\",\"hash\":\"" +
                hash + "\"}}");
  EXPECT_EQ(Json("archive.getFileInfo('lib/util.js')"),
            "{\"size\":" + std::to_string(sizeof(kUtil) - 1) + ",\"unpacked\":false,\"offset\":" +
                std::to_string(data_offset_ + sizeof(kMain) - 1) + "}");
  EXPECT_EQ(Json("archive.getFileInfo('bin/tool')"),
            "{\"size\":" + std::to_string(sizeof(kTool) - 1) + ",\"unpacked\":true,\"offset\":0}");
  // Links are followed; directories and missing entries answer false.
  EXPECT_EQ(Json("archive.getFileInfo('latest.js').offset"), std::to_string(data_offset_));
  EXPECT_EQ(Json("[archive.getFileInfo('lib'), archive.getFileInfo('nothing.js')]"), "[false,false]");
}

TEST_F(ArchiveModuleTest, EntryStatistics) {
  EXPECT_EQ(Json("archive.stat('lib/util.js')"),
            "{\"size\":" + std::to_string(sizeof(kUtil) - 1) + ",\"offset\":" +
                std::to_string(data_offset_ + sizeof(kMain) - 1) + ",\"type\":1}");
  EXPECT_EQ(Json("archive.stat('lib')"), "{\"size\":0,\"offset\":0,\"type\":2}");
  EXPECT_EQ(Json("archive.stat('latest.js')"), "{\"size\":0,\"offset\":0,\"type\":3}");
  EXPECT_EQ(Json("archive.stat('')"), "{\"size\":0,\"offset\":0,\"type\":2}");
  EXPECT_EQ(Json("archive.stat('lib/nothing')"), "false");
}

TEST_F(ArchiveModuleTest, DirectoriesAndLinks) {
  EXPECT_EQ(Json("archive.readdir('lib')"), "[\"empty\",\"util.js\"]");
  EXPECT_EQ(Json("archive.readdir('lib/empty')"), "[]");
  EXPECT_EQ(Json("archive.readdir('main.js')"), "false");
  EXPECT_EQ(Json("archive.readdir('library')"), "[\"empty\",\"util.js\"]");
  EXPECT_EQ(Json("[archive.realpath('latest.js'), archive.realpath('main.js'), "
                 "archive.realpath('nothing')]"),
            "[\"main.js\",\"main.js\",false]");
}

TEST_F(ArchiveModuleTest, CopyOutAnswersRealFiles) {
  std::string packed = RunAs<std::string>("archive.copyFileOut('main.js')");
  EXPECT_EQ(ReadFile(packed), kMain);
  EXPECT_EQ(RunAs<std::string>("archive.copyFileOut('main.js')"), packed) << "written once";
  std::string unpacked = RunAs<std::string>("archive.copyFileOut('bin/tool')");
  EXPECT_EQ(std::filesystem::path(unpacked),
            std::filesystem::path(archive_path_.string() + ".unpacked") / "bin" / "tool");
  EXPECT_EQ(ReadFile(unpacked), kTool);
  EXPECT_EQ(Json("archive.copyFileOut('lib')"), "false");
}

TEST_F(ArchiveModuleTest, UnusablePathsAnswerFalseAndOnlyTheConstructorThrows) {
  EXPECT_EQ(Json("[archive.getFileInfo(1), archive.stat(), archive.readdir({}), "
                 "archive.realpath(true), archive.copyFileOut(undefined), mod.splitPath(7)]"),
            "[false,false,false,false,false,false]");
  EXPECT_EQ(RunExpectingError("new mod.Archive(42)"), "Error: " + std::string(kArchiveBadPathMessage));
  EXPECT_EQ(RunExpectingError("new mod.Archive(archivePath + '.missing')"),
            "Error: " + std::string(kArchiveUnreadableMessage));
  // The failure is not cached: the archive opens once it exists.
  std::filesystem::copy_file(archive_path_, archive_path_.string() + ".missing");
  EXPECT_TRUE(RunAs<bool>("new mod.Archive(archivePath + '.missing').stat('main.js').type === 1"));

  EXPECT_NE(RunExpectingError("mod.Archive(archivePath)").find("TypeError"), std::string::npos);
  EXPECT_NE(RunExpectingError("mod.Archive.prototype.stat.call({}, 'main.js')").find("TypeError"),
            std::string::npos);
}

TEST_F(ArchiveModuleTest, ObjectsOfOneArchiveShareItsDescriptor) {
  int fd = static_cast<int>(RunAs<double>("archive.getArchiveFileDescriptorNumber()"));
  EXPECT_GE(fd, 0);
  EXPECT_EQ(RunAs<double>("new mod.Archive(archivePath).getArchiveFileDescriptorNumber()"), fd);
  // Collected objects free their records; the archive stays open in the process cache.
  Run("for (let i = 0; i < 50; ++i) new mod.Archive(archivePath);");
  CollectGarbage();
  EXPECT_EQ(RunAs<double>("new mod.Archive(archivePath).getArchiveFileDescriptorNumber()"), fd);
}

TEST_F(ArchiveModuleTest, SplitPath) {
  EXPECT_EQ(Json("mod.splitPath(archivePath)"),
            "{\"inside\":true,\"vultPath\":\"" + archive_path_.string() + "\",\"filePath\":\"\"}");
  EXPECT_EQ(Json("mod.splitPath(archivePath + '/lib/util.js')"),
            "{\"inside\":true,\"vultPath\":\"" + archive_path_.string() +
                "\",\"filePath\":\"lib/util.js\"}");
  EXPECT_EQ(Json("mod.splitPath('/no/archive/here.js')"), "{\"inside\":false}");
}

}  // namespace
}  // namespace runtime
