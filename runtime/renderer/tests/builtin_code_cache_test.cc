/*
 * Checks the code cache from its bytes up to whole runs: the cache file and module list formats in
 * memory, reading and writing through a folder, compiling and running a script with the cache in
 * play, and the choice of the default folder. The folder is a setting shared by the whole process,
 * so the tests that set it put the empty path back before their temporary folder goes. The
 * fixture's tests judge the cache by how its counts move over one run and by the file left behind,
 * while the script's answer must stay the same whether the cache helped or not.
 */
#include "runtime/renderer/builtin_code_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "fuzz/corpus_files.h"
#include "fuzz/runtime_renderer/code_cache_input.h"
#include "runtime/renderer/runtime_environment.h"
#include "runtime/renderer/tests/test_scripts.h"

namespace runtime {
namespace {

using testing::LoadEnvironmentWithSetup;
using testing::ScriptHost;

constexpr char kId[] = "brontile/test_cached";
// With a = 20, inner gives 21 and the script 42, the answer the runs below expect.
constexpr char kSource[] = "function inner(x) { return x + 1; }\nreturn inner(a) * 2;";

// The offset must lie inside the string, as operator[] does not check it.
void PutByte(std::string* file, size_t offset, char value) { (*file)[offset] = value; }

// Each case changes one thing about a good file or about what it is checked against. kDamaged is
// expected where the bytes are not a whole, consistent file; kStale where the file is well formed
// but belongs to another configuration, engine version, source or script.
TEST(CodeCacheFileTest, RefusesWhatIsNotThisScriptsWholeFile) {
  const std::string good = MakeCodeCacheFile(kId, kSource, "engine data");
  std::string_view data;
  // The unchanged file has to pass first, or the refusals below would prove nothing.
  ASSERT_EQ(CheckCodeCacheFile(good, kId, kSource, &data), CodeCacheCheck::kValid);
  EXPECT_EQ(data, "engine data");

  struct Case {
    const char* what;
    std::function<void(std::string*)> change;
    std::string id = kId;
    std::string source = kSource;
    CodeCacheCheck expected;
  };
  // The offsets are places in the header: the magic at 0, the configuration at 8, the reserved
  // word at 12, the engine version at 16 and the data size at 32. The last byte of the file
  // belongs to the data, so pop_back leaves 10 of the 11 bytes of "engine data" and push_back
  // makes them 12.
  const Case cases[] = {
      {"empty", [](std::string* f) { f->clear(); }, kId, kSource, CodeCacheCheck::kDamaged},
      {"header cut short", [](std::string* f) { f->resize(kCodeCacheHeaderSize - 1); }, kId, kSource,
       CodeCacheCheck::kDamaged},
      {"another magic", [](std::string* f) { PutByte(f, 0, 'X'); }, kId, kSource, CodeCacheCheck::kDamaged},
      {"reserved word set", [](std::string* f) { PutByte(f, 12, 1); }, kId, kSource, CodeCacheCheck::kDamaged},
      {"another configuration", [](std::string* f) { PutByte(f, 8, (*f)[8] ^ 1); }, kId, kSource,
       CodeCacheCheck::kStale},
      {"another engine version", [](std::string* f) { PutByte(f, 16, (*f)[16] ^ 1); }, kId, kSource,
       CodeCacheCheck::kStale},
      {"another source", [](std::string*) {}, kId, std::string(kSource) + " ", CodeCacheCheck::kStale},
      {"another script", [](std::string*) {}, "brontile/other", kSource, CodeCacheCheck::kStale},
      {"data byte changed", [](std::string* f) { PutByte(f, f->size() - 1, 'X'); }, kId, kSource,
       CodeCacheCheck::kDamaged},
      {"data cut short", [](std::string* f) { f->pop_back(); }, kId, kSource, CodeCacheCheck::kDamaged},
      {"data with more behind", [](std::string* f) { f->push_back('a'); }, kId, kSource, CodeCacheCheck::kDamaged},
      {"size word changed", [](std::string* f) { PutByte(f, 32, (*f)[32] + 1); }, kId, kSource,
       CodeCacheCheck::kDamaged},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    std::string file = good;
    c.change(&file);
    // A refused file must leave the caller's view as it was, not pointing at data that failed the
    // check.
    std::string_view untouched = "untouched";
    EXPECT_EQ(CheckCodeCacheFile(file, c.id, c.source, &untouched), c.expected) << c.what;
    EXPECT_EQ(untouched, "untouched") << c.what;
  }
}

TEST(CodeCacheFileTest, NamesAreOneFileNamePerScriptAndConfiguration) {
  const std::string init = CodeCacheFileName("brontile/init");
  EXPECT_EQ(init.rfind("init-", 0), 0u);
  // That is 5 + 8 + 5 = 18 characters: the script's name, eight characters between the dash and
  // the dot, and the extension.
  EXPECT_EQ(init.size(), std::string("init-").size() + 8 + std::string(".code").size());
  EXPECT_EQ(init.substr(init.size() - 5), ".code");
  const std::string odd = CodeCacheFileName("brontile/../a b");
  EXPECT_EQ(odd.find('/'), std::string::npos);
  // The part after "brontile/" is "../a b"; its two dots, slash and space each become an
  // underscore, which gives "___a_b". No separator from the id is left in the file name.
  EXPECT_EQ(odd.rfind("___a_b-", 0), 0u);
}

TEST(CodeCacheFileTest, ModuleListsComeBackWholeOrNotAtAll) {
  // The explicit length of 8 keeps the leading NUL and what follows it; built from the bare
  // literal, the string would end at once. Entry data is arbitrary bytes, not text.
  const std::vector<CodeCacheEntry> entries = {
      {"internal/fs/promises", std::string("\0engine\xff", 8)}, {"module", "x"}, {"trace_events", ""}};
  const std::string packed = PackCodeCacheEntries(entries);
  EXPECT_EQ(UnpackCodeCacheEntries(packed), entries);
  EXPECT_EQ(UnpackCodeCacheEntries(PackCodeCacheEntries({})), std::vector<CodeCacheEntry>{});

  struct Case {
    const char* what;
    std::function<void(std::string*)> change;
  };
  // The packed list starts with a four-byte count, lowest byte first, and the first name's length
  // follows at offset 4. Three entries are packed, so writing 4 at offset 0 claims one too many,
  // and 0x7f at offset 3 makes the count 0x7f000003, over two billion.
  const Case cases[] = {
      {"empty", [](std::string* p) { p->clear(); }},
      {"count cut short", [](std::string* p) { p->resize(3); }},
      {"last entry cut short", [](std::string* p) { p->pop_back(); }},
      {"a name length past the end", [](std::string* p) { PutByte(p, 4, '\x7f'); }},
      {"more entries counted than there are", [](std::string* p) { PutByte(p, 0, 4); }},
      {"a count no list of this size holds", [](std::string* p) { PutByte(p, 3, '\x7f'); }},
      {"bytes past the last entry", [](std::string* p) { p->push_back('a'); }},
  };
  for (const Case& c : cases) {
    std::string changed = packed;
    c.change(&changed);
    EXPECT_FALSE(UnpackCodeCacheEntries(changed)) << c.what;
  }
}

// Every file of $BRONTILE_CODE_CACHE_CORPUS, a cache file or a module list, through the fuzzer's
// checks (fuzz/runtime_renderer/code_cache_files holds seeds).
TEST(CodeCacheFileTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_CODE_CACHE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CODE_CACHE_CORPUS is not set";
  // A result of zero fails the test, so a folder without corpus files does not pass unnoticed.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedCodeCacheFile), 0u);
}

TEST(CodeCacheFileTest, ModuleListsAreReadOnlyForTheirKey) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::vector<CodeCacheEntry> entries = {{"module", "engine data"}};
  SetCodeCacheDirectory(base::FilePath());
  WriteRuntimeModulesCache("libnode 1", entries);  // no folder: nothing written, nothing read
  EXPECT_FALSE(ReadRuntimeModulesCache("libnode 1"));
  SetCodeCacheDirectory(dir.GetPath());
  // The folder is new, and the write made without a folder has left nothing that could turn up
  // here.
  EXPECT_FALSE(ReadRuntimeModulesCache("libnode 1"));
  WriteRuntimeModulesCache("libnode 1", entries);
  EXPECT_EQ(ReadRuntimeModulesCache("libnode 1"), entries);
  EXPECT_FALSE(ReadRuntimeModulesCache("libnode 2"));  // another build of the runtime library
  const base::FilePath path = dir.GetPath().Append(CodeCacheFileName(kRuntimeModulesCacheId));
  std::string file = base::ReadFileToString(path).value_or("");
  ASSERT_GT(file.size(), kCodeCacheHeaderSize);
  // This byte lies behind the header, in the packed list, so the header is still whole and the
  // data no longer matches it. The read under the right key must then give nothing.
  PutByte(&file, kCodeCacheHeaderSize + 5, 'X');
  ASSERT_TRUE(base::WriteFile(path, file));
  EXPECT_FALSE(ReadRuntimeModulesCache("libnode 1"));
  SetCodeCacheDirectory(base::FilePath());
}

// Gives each test a script host with a loaded environment, a cache folder of its own and the test
// script registered under kId.
class BuiltinCodeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    environment_ = LoadEnvironmentWithSetup(host_, "");
    ASSERT_TRUE(environment_);
    // Set only after the environment has loaded, so that nothing run during the load leaves files
    // in this folder.
    SetCodeCacheDirectory(dir_.GetPath());
    SetBuiltinScriptForTesting(kId, kSource);
  }
  void TearDown() override {
    SetCodeCacheDirectory(base::FilePath());
    // The bindings let go of the environment before it is destroyed, so they are not left with a
    // pointer to a dead one.
    host_.bindings()->SetRuntimeEnvironment(nullptr);
    environment_.reset();
  }
  // Compiles and runs the test script with a = 20; what it answers (-1 for nothing) and how the
  // counts moved.
  int Run(CodeCacheCounts* moved) {
    // The counts run on from test to test, so only the difference over this one call says anything
    // about it.
    const CodeCacheCounts before = GetCodeCacheCounts();
    v8::Isolate* isolate = host_.isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = host_.context();
    v8::Context::Scope scope(context);
    std::vector<v8::Local<v8::String>> params = {v8::String::NewFromUtf8Literal(isolate, "a")};
    v8::Local<v8::Value> result;
    int answer = -1;
    if (CompileAndCallBuiltinScript(context, kId, params, {v8::Integer::New(isolate, 20)}).ToLocal(&result))
      answer = result->Int32Value(context).FromMaybe(-1);
    const CodeCacheCounts after = GetCodeCacheCounts();
    *moved = {after.accepted - before.accepted, after.refused - before.refused, after.missing - before.missing,
              after.written - before.written};
    return answer;
  }
  base::FilePath CacheFile() const { return dir_.GetPath().Append(CodeCacheFileName(kId)); }
  std::string ReadCacheFile() const { return base::ReadFileToString(CacheFile()).value_or(""); }
  // What the file's source hash covers for the test script: its source and parameter.
  static std::string Key(std::string_view source) { return std::string(source) + std::string("\0a", 2); }

  // Members are destroyed in reverse order: the host goes while the message loop still exists, and
  // the folder goes last.
  base::ScopedTempDir dir_;
  base::MessageLoop message_loop_;
  ScriptHost host_{RuntimeKind::kBrowser};
  RuntimeEnvironmentHandle environment_;
};

// The first run finds no file, compiles from the source and writes one. The second accepts that
// file and must leave it byte for byte as it was.
TEST_F(BuiltinCodeCacheTest, WrittenOnceThenUsed) {
  CodeCacheCounts moved;
  EXPECT_EQ(Run(&moved), 42);
  EXPECT_EQ(moved.missing, 1);
  EXPECT_EQ(moved.written, 1);
  const std::string written = ReadCacheFile();
  std::string_view data;
  ASSERT_EQ(CheckCodeCacheFile(written, kId, Key(kSource), &data), CodeCacheCheck::kValid);
  EXPECT_FALSE(data.empty());

  EXPECT_EQ(Run(&moved), 42);
  EXPECT_EQ(moved.accepted, 1);
  EXPECT_EQ(moved.written, 0);
  EXPECT_EQ(ReadCacheFile(), written);
}

// Each damaged or stale file is refused, the script still runs from its source, and a sound file
// takes the refused one's place.
TEST_F(BuiltinCodeCacheTest, RefusedFilesLeaveTheStartAsWithoutACache) {
  CodeCacheCounts moved;
  ASSERT_EQ(Run(&moved), 42);
  const std::string good = ReadCacheFile();
  ASSERT_FALSE(good.empty());
  std::string flipped = good;
  // One bit of the middle byte changes; the length stays the same.
  flipped[flipped.size() / 2] ^= 0x40;
  // Ours passes, the engine's own check refuses it.
  const std::string not_engine_data = MakeCodeCacheFile(kId, Key(kSource), std::string(256, 'j'));
  // Real engine data under the hash of another source: the file is consistent in itself, and only
  // the source tells it apart.
  const std::string other_source = MakeCodeCacheFile(kId, Key("return 0;"), std::string_view(good).substr(kCodeCacheHeaderSize));
  // The same script compiled with other parameters.
  const std::string other_params =
      MakeCodeCacheFile(kId, std::string(kSource) + std::string("\0b", 2), std::string_view(good).substr(kCodeCacheHeaderSize));
  // The last of these is a file of no bytes. It exists, so it counts as refused and not as
  // missing.
  for (const std::string& bad : {flipped, good.substr(0, good.size() / 2), std::string("garbage"), not_engine_data,
                                 other_source, other_params, std::string()}) {
    ASSERT_TRUE(base::WriteFile(CacheFile(), bad));
    EXPECT_EQ(Run(&moved), 42);
    EXPECT_EQ(moved.refused, 1) << bad.size();
    EXPECT_EQ(moved.written, 1);
    std::string_view data;
    EXPECT_EQ(CheckCodeCacheFile(ReadCacheFile(), kId, Key(kSource), &data), CodeCacheCheck::kValid);
    // The second run shows that the replacement is not just well formed but accepted by the engine
    // too.
    EXPECT_EQ(Run(&moved), 42);
    EXPECT_EQ(moved.accepted, 1);
  }

  // A changed script finds its old file stale.
  SetBuiltinScriptForTesting(kId, "return a + 1;");
  // The new script gives 20 + 1 = 21; an answer of 42 would mean that the old code had run.
  EXPECT_EQ(Run(&moved), 21);
  EXPECT_EQ(moved.refused, 1);
  EXPECT_EQ(moved.written, 1);
  EXPECT_EQ(Run(&moved), 21);
  EXPECT_EQ(moved.accepted, 1);
}

TEST_F(BuiltinCodeCacheTest, NoFolderNoCacheAndAnUnwritableFolderIsNoFault) {
  CodeCacheCounts moved;
  SetCodeCacheDirectory(base::FilePath());
  EXPECT_EQ(Run(&moved), 42);
  // Without a folder the cache is not consulted at all, so not even a missing file is counted.
  EXPECT_EQ(moved.missing + moved.accepted + moved.refused + moved.written, 0);
  // CacheFile() names a path in the fixture's own folder, whatever folder is set at the moment.
  EXPECT_FALSE(std::filesystem::exists(CacheFile().value()));

  // A file where the folder should be: nothing can be written, and the script runs.
  const base::FilePath blocked = dir_.GetPath().Append("blocked");
  ASSERT_TRUE(base::WriteFile(blocked, "a file"));
  SetCodeCacheDirectory(blocked);
  EXPECT_EQ(Run(&moved), 42);
  // The lookup counts as a miss, the failed write is not counted, and neither reaches the script's
  // answer.
  EXPECT_EQ(moved.missing, 1);
  EXPECT_EQ(moved.written, 0);
}

TEST(CodeCacheDirectoryTest, VariableThenUserCacheAndNoneUnderCoverage) {
  // Unset for the whole test: a value inherited from the surrounding run could leave the default
  // folder empty, as the last check shows.
  base::ScopedEnvironmentVariable no_coverage("NODE_V8_COVERAGE", std::nullopt);
  {
    base::ScopedEnvironmentVariable named(kCodeCacheVariable, "/somewhere/cache");
    EXPECT_EQ(DefaultCodeCacheDirectory().value(), "/somewhere/cache");
  }
  {
    base::ScopedEnvironmentVariable named(kCodeCacheVariable, "");
    EXPECT_TRUE(DefaultCodeCacheDirectory().empty());
  }
  {
    base::ScopedEnvironmentVariable unset(kCodeCacheVariable, std::nullopt);
    base::ScopedEnvironmentVariable cache("XDG_CACHE_HOME", "/home/someone/.cache");
    EXPECT_EQ(DefaultCodeCacheDirectory().value(), "/home/someone/.cache/brontile/Code Cache");
    // The cache variables stay as they were for the check above, so coverage alone turns the path
    // into none.
    base::ScopedEnvironmentVariable coverage("NODE_V8_COVERAGE", "/tmp/coverage");
    EXPECT_TRUE(DefaultCodeCacheDirectory().empty());
  }
}

}  // namespace
}  // namespace runtime
