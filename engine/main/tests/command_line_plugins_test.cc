// Plugins listed on the command line, over real files in a temporary directory: the embedder's
// plugins come first, then each entry that names an existing file and supported mime types.
#include "engine/main/command_line_plugins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/strings/utf.h"

namespace engine {
namespace {

class EmbedderPlugins : public EngineClientBase {
 public:
  void AddPlugins(std::vector<PluginRegistration>* plugins) override {
    PluginRegistration own;
    own.name = u"embedder";
    plugins->push_back(own);
  }
};

class CommandLinePluginsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  std::string File(const std::string& name) {
    const base::FilePath path = dir_.GetPath().Append(name);
    EXPECT_TRUE(base::WriteFile(path, "plugin"));
    return path.value();
  }
  std::string Missing(const std::string& name) { return dir_.GetPath().Append(name).value(); }

  std::vector<PluginRegistration> Register(const std::string& list, bool in_process = false,
                                           bool enabled = true) {
    base::CommandLine command_line(base::CommandLine::NO_PROGRAM);
    if (enabled) command_line.AppendSwitch(kEnablePluginsSwitch);
    if (in_process) command_line.AppendSwitch(kPluginsInProcessSwitch);
    command_line.AppendSwitch(kRegisterPluginsSwitch, list);
    EmbedderPlugins embedder;
    std::vector<PluginRegistration> plugins;
    AddCommandLinePlugins(&embedder, command_line, &plugins);
    EXPECT_FALSE(plugins.empty());
    if (!plugins.empty()) {
      EXPECT_EQ(plugins[0].name, u"embedder");
      plugins.erase(plugins.begin());
    }
    return plugins;
  }

  base::ScopedTempDir dir_;
};

TEST_F(CommandLinePluginsTest, AFullEntryRegistersItsFieldsAndMimeTypes) {
  const std::string path = File("full.so");
  const std::vector<PluginRegistration> plugins =
      Register(" " + path + "#Full#A plugin#1.2;application/x-full#ful;text/x-other ");
  ASSERT_EQ(plugins.size(), 1u);
  const PluginRegistration& plugin = plugins[0];
  EXPECT_EQ(plugin.path.value(), path);
  EXPECT_EQ(plugin.name, u"Full");
  EXPECT_EQ(plugin.description, u"A plugin");
  EXPECT_EQ(plugin.version, u"1.2");
  EXPECT_TRUE(plugin.is_out_of_process);
  EXPECT_FALSE(plugin.is_internal);
  ASSERT_EQ(plugin.mime_types.size(), 2u);
  EXPECT_EQ(plugin.mime_types[0], (PluginMimeType("application/x-full", "ful", u"A plugin")));
  EXPECT_EQ(plugin.mime_types[1], (PluginMimeType("text/x-other", "", u"A plugin")));
}

TEST_F(CommandLinePluginsTest, EntriesThatCannotRegisterAreDroppedAlone) {
  const std::string good = File("good.so");
  struct Case {
    const char* name;
    std::string entry;
    size_t registered;  // with a good entry after it
  };
  for (const Case& c : {
           Case{"no mime part", good, 1},
           Case{"empty mime type", good + ";", 1},
           Case{"missing file", Missing("gone.so") + ";application/x-a", 1},
           Case{"empty path", ";application/x-a", 1},
           Case{"unsupported mime type", good + ";application/x-a;NotAType", 1},
           Case{"upper case", good + ";Application/X-A", 1},
           Case{"good", good + ";application/x-a", 2},
       }) {
    const std::vector<PluginRegistration> plugins = Register(c.entry + "," + good + ";application/x-b");
    EXPECT_EQ(plugins.size(), c.registered) << c.name;
    ASSERT_FALSE(plugins.empty()) << c.name;
    EXPECT_EQ(plugins.back().mime_types[0].mime_type, "application/x-b") << c.name;
  }
}

TEST_F(CommandLinePluginsTest, ANamelessEntryTakesItsFilesBaseName) {
  const std::vector<PluginRegistration> plugins = Register(File("nameless.so") + ";application/x-n");
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0].name, u"nameless.so");
}

TEST_F(CommandLinePluginsTest, SeventyEntriesRegisterTheFirstSixtyFour) {
  std::string list;
  for (int i = 0; i < 70; ++i) list += (i ? "," : "") + File("p" + std::to_string(i) + ".so") + ";application/x-p";
  const std::vector<PluginRegistration> plugins = Register(list);
  ASSERT_EQ(plugins.size(), kMaxCommandLinePlugins);
  EXPECT_EQ(plugins.front().name, u"p0.so");
  EXPECT_EQ(plugins.back().name, u"p63.so");
}

TEST_F(CommandLinePluginsTest, AMissingFileIsRefusedAfterAnExistingOneAtTheSameIndex) {
  const std::string found = File("found.so");
  ASSERT_EQ(Register(found + ";application/x-f").size(), 1u);
  EXPECT_TRUE(Register(Missing("elsewhere.so") + ";application/x-f").empty());
  // Removed since: checked again.
  ASSERT_TRUE(base::DeleteFile(base::FilePath(found)));
  EXPECT_TRUE(Register(found + ";application/x-f").empty());
}

TEST_F(CommandLinePluginsTest, SwitchesDecideWhetherAndHowPluginsRegister) {
  const std::string entry = File("s.so") + ";application/x-s";
  EXPECT_TRUE(Register(entry, false, /*enabled=*/false).empty());
  const std::vector<PluginRegistration> in_process = Register(entry, /*in_process=*/true);
  ASSERT_EQ(in_process.size(), 1u);
  EXPECT_FALSE(in_process[0].is_out_of_process);
  EXPECT_TRUE(Register("").empty());
}

}  // namespace
}  // namespace engine
