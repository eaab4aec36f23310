/*
 * Checks how a trace's kind is detected from its bytes, in three ways: a table of hand-written
 * heads, files made by real tools, and an optional directory of samples. The three share one
 * helper that passes a string's bytes and length to the detector, and they compare type names
 * instead of enumerators. The sample directory comes from an environment variable, and there the
 * file extension says which kind to expect.
 */
#include "trace_processor/util/trace_file_type.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace trace_processor {
namespace {

TraceFileType Detect(const std::string& bytes) {
  return DetectTraceFileType(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(TraceFileTypeTest, Signatures) {
  using T = TraceFileType;
  // The explicit length keeps the zero bytes: built from the literal alone, the string would end
  // before the second byte and hold just 0x10.
  const std::string magic("\x10\x00\x04\x46\x78\x54\x16\x00", 8);
  struct Case {
    const char* name;
    std::string head;
    TraceFileType expected;
  };
  // Several heads sit on the edge of the 64-byte window. "# tracer" has 8 characters, so after 56
  // filler bytes it ends at byte 64 and is found, while after 57 it is not. "TRACE:\n" has 7
  // characters, which moves its last good offset to 57.
  const Case cases[] = {
      {"empty", "", T::Unknown},
      {"part of the binary magic", magic.substr(0, 7), T::Unknown},
      {"the binary magic", magic + "{\"", T::BinaryRecordTrace},
      {"perf data before json", "PERFILE2{\"a\"", T::PerfData},
      {"json after blank lines", "  \n [ {\"traceEvents\": []}]", T::JsonTrace},
      {"json with a line break", "{\n\"traceEvents\"", T::JsonTrace},
      {"json array without a key", "[1, 2]", T::Unknown},
      {"upper-case doctype", "<!DOCTYPE HTML><html>", T::TextSystemTrace},
      {"upper-case html", "<HTML>", T::TextSystemTrace},
      {"another tag", "<head>", T::Unknown},
      {"tracer header", "#      tracer: nop\n# tracer", T::TextSystemTrace},
      {"tracer header at byte 56", std::string(56, 'x') + "# tracer", T::TextSystemTrace},
      {"tracer header past byte 64", std::string(57, 'x') + "# tracer", T::Unknown},
      {"marker within 64 bytes", std::string(57, 'x') + "TRACE:\n", T::TextSystemTrace},
      {"marker past byte 64", std::string(58, 'x') + "TRACE:\n", T::Unknown},
      {"marker and zlib", std::string("# header\nTRACE:\n\x78\x9c", 19), T::ZlibSystemTrace},
      {"marker and no zlib", std::string("TRACE:\n\x78\x01", 9), T::TextSystemTrace},
      {"ninja log", "# ninja log v5\n", T::NinjaBuildLog},
      {"a leading space", " <idle>-0  [000]", T::TextSystemTrace},
      {"gzip", "\x1f\x8b\x08", T::GzipStream},
      {"one byte 0x0a", "\x0a", T::ProtobufTrace},
      {"zip archive", "PK\x03\x04", T::ZipArchive},
      {"empty zip archive", "PK\x05\x06", T::Unknown},
      {"zero bytes are bytes", std::string("\x00\x0a", 2), T::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TraceFileTypeName(Detect(c.head)), TraceFileTypeName(c.expected));
  }
  // Each value from 0 to 9 must have a name that maps back to it; the corpus test depends on this
  // lookup for file extensions. Values above 9 are outside this loop.
  for (int value = 0; value <= 9; ++value) {
    const auto type = static_cast<TraceFileType>(value);
    EXPECT_EQ(TraceFileTypeFromName(TraceFileTypeName(type)), type);
  }
}

// Files made by the tools that make them for real.
TEST(TraceFileTypeTest, FilesOfRealTools) {
  // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/brontile-trace-types-XXXXXX";
  const std::string directory = ::mkdtemp(pattern);
  auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  ASSERT_TRUE(run("printf 'some text' | " BRONTILE_GZIP " -c > " + directory + "/gzip"));
  // One script writes three files. An archive closed without members consists of its end record,
  // which starts with PK 05 06 and therefore counts as Unknown. A plain \n ends a Python statement
  // here, while \\n reaches Python as an escape inside its bytes literal.
  ASSERT_TRUE(run("python3 -c \"import zipfile,zlib,sys; d=sys.argv[1]\n"
                  "z=zipfile.ZipFile(d+'/zip','w'); z.writestr('trace.json','{}'); z.close()\n"
                  "zipfile.ZipFile(d+'/empty_zip','w').close()\n"
                  "open(d+'/zlib','wb').write(b'# header\\nTRACE:\\n'+zlib.compress(b'x'*100))\" " +
                  directory));
  // The temporary stream closes at the end of this statement, so the schema is on disk before
  // protoc reads it. Field 1 being a message makes the encoded file begin with 0x0a.
  std::ofstream(directory + "/trace.proto")
      << "syntax = \"proto2\";\n"
         "message Packet { optional uint64 timestamp = 8; }\n"
         "message Trace { repeated Packet packet = 1; }\n";
  ASSERT_TRUE(run("echo 'packet { timestamp: 5 }' | " BRONTILE_PROTOC " --encode=Trace --proto_path=" + directory +
                  " " + directory + "/trace.proto > " + directory + "/proto"));
  struct File {
    const char* name;
    TraceFileType expected;
  };
  const File files[] = {{"gzip", TraceFileType::GzipStream},
                        {"zip", TraceFileType::ZipArchive},
                        {"empty_zip", TraceFileType::Unknown},
                        {"zlib", TraceFileType::ZlibSystemTrace},
                        {"proto", TraceFileType::ProtobufTrace}};
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    std::ifstream in(directory + "/" + file.name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Empty input is detected as Unknown, so without this check an unreadable empty_zip would
    // pass.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(TraceFileTypeName(Detect(bytes)), TraceFileTypeName(file.expected));
  }
  // A failed ASSERT returns earlier and leaves the directory on disk.
  std::filesystem::remove_all(directory);
}

// Every file of the corpus: one named <any>.<enumerator> must be detected as that kind.
TEST(TraceFileTypeTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_TRACE_TYPE_CORPUS");
  if (!directory)
    GTEST_SKIP() << "BRONTILE_TRACE_TYPE_CORPUS is not set";
  size_t files = 0;
  // The iterator does not descend into subdirectories.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file())
      continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const TraceFileType detected = Detect(bytes);
    std::string extension = entry.path().extension().string();
    if (!extension.empty())
      extension.erase(0, 1);
    // A file whose extension is no type name still runs through the detector, but nothing is
    // expected of the result.
    if (std::optional<TraceFileType> expected = TraceFileTypeFromName(extension)) {
      EXPECT_EQ(TraceFileTypeName(detected), TraceFileTypeName(*expected)) << entry.path();
    }
  }
  // A directory without regular files fails here instead of passing with nothing compared.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace trace_processor
