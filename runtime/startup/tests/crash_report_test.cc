// The crash handler's readers and writers: the record and report form, upload addresses, the
// upload's form body and gzip, upload servers' replies, the upload record, and frames described by
// a process's mappings, the order of reports written on one tick of the file system's clock; the
// fuzz harness's corpus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "fuzz/corpus_files.h"
#include "fuzz/crash_report/crash_report_input.h"
#include "runtime/startup/crash_handler.h"
#include "runtime/startup/crash_report.h"
#include "runtime/startup/crash_upload.h"

namespace runtime {
namespace {

TEST(CrashReportTest, FormatsEveryFieldAndReadsItBack) {
  CrashReport report;
  report.time = 1767312000;
  report.process_type = "renderer";
  report.process_id = 4242;
  report.signal_number = 11;
  report.address = 0xdeadbeef;
  report.thread_id = 4250;
  report.frames = {"brontile+0x1a2b", "0x7f0011223344"};
  report.annotations = {{"with space", "line\nbreak \\ back\x01\x7f \xc3\xa9"}, {"empty", ""}};
  report.parameters = {{"prod", "Brontile"}};
  const std::string text = FormatCrashReport(report);
  EXPECT_EQ(text,
            "brontile-crash-report 1\ntime 1767312000\nprocess-type renderer\nprocess-id 4242\nsignal 11\n"
            "address 0xdeadbeef\nthread 4250\nframe brontile+0x1a2b\nframe 0x7f0011223344\nannotation empty \n"
            "annotation with\\x20space line\\nbreak \\\\ back\\x01\\x7f \xc3\xa9\nparameter prod Brontile\nend\n");
  CrashReport read;
  std::string error;
  ASSERT_TRUE(ParseCrashReport(text, &read, &error)) << error;
  EXPECT_EQ(read, report);
  // A settings record.
  ASSERT_TRUE(ParseCrashReport("brontile-crash-report 1\nupload-enabled 0\nend\n", &read, &error)) << error;
  EXPECT_EQ(read.upload_enabled, false);
  EXPECT_EQ(read.signal_number, 0);
}

TEST(CrashReportTest, RefusesRecordsThatDoNotRead) {
  const std::string header = std::string(kCrashRecordHeader) + "\n";
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "header"},
      {"brontile-crash-report 2\nend\n", "header"},
      {header + "signal 11\naddress 0x0\n", "no end"},
      {header + "signal 11\naddress 0x0\nend", "cut off"},
      {header + "end\nend\n", "after the record's end"},
      {header + "colour blue\nend\n", "unknown field"},
      {header + "time\nend\n", "without a value"},
      {header + "signal 11\nsignal 6\naddress 0x0\nend\n", "\"signal\""},
      {header + "signal 11\nend\n", "address alone"},
      {header + "address 0x0\nend\n", "address alone"},
      {header + "signal 99\naddress 0x0\nend\n", "\"signal\""},
      {header + "signal 11\naddress 12\nend\n", "\"address\""},
      {header + "process-id 0\nend\n", "\"process-id\""},
      {header + "time -5\nend\n", "\"time\""},
      {header + "thread 1x\nend\n", "\"thread\""},
      {header + "frame \nend\n", "\"frame\""},
      {header + "annotation lonely\nend\n", "\"annotation\""},
      {header + "annotation k bad\\q\nend\n", "\"annotation\""},
      {header + "parameter k cut\\x4\nend\n", "\"parameter\""},
      {header + "upload-enabled yes\nend\n", "\"upload-enabled\""},
      {header + "annotation k " + std::string(kMaxCrashRecordSize, 'v') + "\nend\n", "too large"},
  };
  for (const auto& c : cases) {
    CrashReport report;
    report.process_type = "untouched";
    std::string error;
    EXPECT_FALSE(ParseCrashReport(c.text, &report, &error)) << c.text.substr(0, 80);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text.substr(0, 80) << ": " << error;
    EXPECT_EQ(report.process_type, "untouched");
  }
}

TEST(CrashUploadTest, ReadsUploadAddressesAndHidesTheirCredentials) {
  const struct {
    const char* url;
    bool reads, https;
    const char *host, *target, *user_info;
    int port;
    const char* redacted;
  } cases[] = {
      {"http://example.test/submit?x=1#part", true, false, "example.test", "/submit?x=1", "", 80,
       "http://example.test/submit?x=1#part"},
      {"HTTPS://u:p@ss@[::1]:8443", true, true, "::1", "/", "u:p@ss", 8443, "HTTPS://[::1]:8443"},
      {"http://user:secret@host:81?q", true, false, "host", "/?q", "user:secret", 81, "http://host:81?q"},
      {"http://user%40x:p%3Aw%2%zz@host/", true, false, "host", "/", "user@x:p:w%2%zz", 80, "http://host/"},
      {"ftp://host/", false},
      {"http://:80/", false},
      {"http://host:0/", false},
      {"http://host:65536/", false},
      {"http://host:8x/", false},
      {"http://[::1/", false},
      {"http://host/with space", false},
      {"no address", false},
  };
  for (const auto& c : cases) {
    UploadAddress address;
    ASSERT_EQ(ParseUploadAddress(c.url, &address), c.reads) << c.url;
    if (!c.reads) continue;
    EXPECT_EQ(address.https, c.https) << c.url;
    EXPECT_EQ(address.host, c.host) << c.url;
    EXPECT_EQ(address.target, c.target) << c.url;
    EXPECT_EQ(address.user_info, c.user_info) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
    EXPECT_EQ(RedactUploadAddress(c.url), c.redacted);
  }
}

TEST(CrashUploadTest, ReadsRepliesOfUploadServers) {
  const struct {
    const char* bytes;
    bool reads;
    int status;
    const char* body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nid-1 and more", true, 200, "id-1"},
      {"HTTP/1.1 201 Created\r\ntransfer-encoding:  Chunked \r\n\r\n2;ext\r\nid\r\n2\r\n-7\r\n0\r\n\r\n", true, 201,
       "id-7"},
      {"HTTP/1.0 500 Broken\r\nServer: x\r\n\r\nto the end", true, 500, "to the end"},
      {"HTTP/1.1 204\r\n\r\n", true, 204, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nz\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab\r\n0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", false},
      {"HTTP/2 200 OK\r\n\r\n", false},
      {"HTTP/1.1 2x0 OK\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\n", false},
  };
  for (const auto& c : cases) {
    HttpReply reply;
    ASSERT_EQ(ParseHttpReply(c.bytes, &reply), c.reads) << c.bytes;
    if (!c.reads) continue;
    EXPECT_EQ(reply.status, c.status) << c.bytes;
    EXPECT_EQ(reply.body, c.body) << c.bytes;
  }
}

TEST(CrashUploadTest, BuildsTheFormAndGzipsIt) {
  const std::string body = BuildMultipartBody({{"a\"b", "one\r\ntwo"}, {"prod", "Brontile"}}, "x.report", "text", "B");
  EXPECT_EQ(body,
            "--B\r\nContent-Disposition: form-data; name=\"a%22b\"\r\n\r\none\r\ntwo\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"prod\"\r\n\r\nBrontile\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"report\"; filename=\"x.report\"\r\n"
            "Content-Type: text/plain\r\n\r\ntext\r\n--B--\r\n");
  const std::string gzipped = GzipCompress(body);
  ASSERT_GT(gzipped.size(), 2u);
  EXPECT_EQ(gzipped.substr(0, 2), "\x1f\x8b");
  z_stream stream{};
  ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string inflated(body.size() + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzipped.data()));
  stream.avail_in = static_cast<uInt>(gzipped.size());
  stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
  stream.avail_out = static_cast<uInt>(inflated.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  inflated.resize(stream.total_out);
  inflateEnd(&stream);
  EXPECT_EQ(inflated, body);
}

TEST(CrashHandlerTest, DescribesFramesByTheProcessMappings) {
  const std::string maps =
      "55d0c0000000-55d0c0100000 r--p 00000000 08:01 1234   /opt/app/brontile\n"
      "55d0c0100000-55d0c0800000 r-xp 00100000 08:01 1234   /opt/app/brontile\n"
      "7f0011200000-7f0011400000 r-xp 00028000 08:01 99 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7f0011400000-7f0011500000 rw-p 00000000 00:00 0 \n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0   [stack]\n"
      "7f0022000000-7f0022001000 r-xp 00000000 08:01 7   /tmp/a file with spaces.so\n";
  const struct {
    uint64_t address;
    const char* description;
  } cases[] = {
      {0x55d0c0000010, "brontile+0x10"},
      {0x55d0c0123456, "brontile+0x123456"},
      {0x7f0011200000, "libc.so.6+0x28000"},
      {0x7f0011400010, "0x7f0011400010"},  // anonymous memory
      {0x7ffd00000100, "0x7ffd00000100"},  // the stack
      {0x7f0022000abc, "a file with spaces.so+0xabc"},
      {0x10, "0x10"},  // nothing mapped
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeCodeAddress(maps, c.address), c.description);
  EXPECT_EQ(DescribeCodeAddress("", 0x1234), "0x1234");
}

// Reports a handler writes on one tick of the file system's clock keep the order they were written
// in their modification times, and that order (within the second their names give) is the order
// they go in; the names alone would order them by process id.
TEST(CrashHandlerTest, ReportsGoInTheOrderTheyWereWrittenWithinTheirSecond) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  constexpr int64_t kSecond = 1767312000;
  auto write = [&](const std::string& name, int64_t at) {
    const base::FilePath file = temp.GetPath().Append(name);
    EXPECT_TRUE(base::WriteFile(file, "report"));
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(at / 1000000000), at % 1000000000}};
    EXPECT_EQ(::utimensat(AT_FDCWD, file.value().c_str(), times, 0), 0);
    return file;
  };
  auto modified = [](const base::FilePath& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.value().c_str(), &info), 0);
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  };
  const int64_t tick = kSecond * 1000000000 + 400000000;
  int64_t last = 0;
  const base::FilePath first = write(std::to_string(kSecond) + "-900-a.report", tick);
  OrderAfterLastReport(first, &last);
  EXPECT_EQ(last, tick);
  EXPECT_EQ(modified(first), tick);
  // Two more on the same tick, then one later.
  const base::FilePath second = write(std::to_string(kSecond) + "-100-b.report", tick);
  OrderAfterLastReport(second, &last);
  const base::FilePath third = write(std::to_string(kSecond) + "-50-c.report", tick);
  OrderAfterLastReport(third, &last);
  EXPECT_EQ(modified(second), tick + 1);
  EXPECT_EQ(modified(third), tick + 2);
  const base::FilePath fourth = write(std::to_string(kSecond) + "-7000-d.report", tick + 300000000);
  OrderAfterLastReport(fourth, &last);
  EXPECT_EQ(modified(fourth), tick + 300000000);
  EXPECT_EQ(last, tick + 300000000);
  // A report of the second before, whose file was touched later (copied, say), still goes first.
  const base::FilePath earlier = write(std::to_string(kSecond - 1) + "-99999-e.report", tick + 900000000);
  std::vector<base::FilePath> reports = {fourth, third, earlier, first, second};
  SortReportsInWritingOrder(&reports);
  EXPECT_EQ(reports, (std::vector<base::FilePath>{earlier, first, second, third, fourth}));
}

// The upload record keeps the lines that read; a time past what base::Time holds is one that does not.
TEST(CrashReportTest, UploadRecordKeepsTheLinesThatRead) {
  const struct {
    const char* line;
    int64_t seconds;  // -1: left out
    const char* id;
  } cases[] = {
      {"1767312000,3f2a9c0e", 1767312000, "3f2a9c0e"},
      {"0,at-1970", 0, "at-1970"},
      {"9211727563254,the-last-second", 9211727563254, "the-last-second"},
      {"9211727563255,a-second-too-late", -1, nullptr},
      {"9223372036854775807,past-every-time", -1, nullptr},
      {"99999999999999999999,past-int64", -1, nullptr},
      {"-5,before-1970", -1, nullptr},
      {"+5,signed", -1, nullptr},
      {"12x,not-a-number", -1, nullptr},
      {",no-time", -1, nullptr},
      {"1767312000,", -1, nullptr},
      {"no-comma", -1, nullptr},
      {"", -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<UploadedCrashReport> read = ParseUploadRecord(std::string(c.line) + "\n");
    if (c.seconds < 0) {
      EXPECT_TRUE(read.empty());
      continue;
    }
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].upload_time.ToTimeT(), c.seconds);
    EXPECT_EQ(read[0].id, c.id);
  }
  // In the record's order, a last line without its line break too.
  const std::vector<UploadedCrashReport> read = ParseUploadRecord("5,a\nbad\n7,b\n\n9,c");
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].id + read[1].id + read[2].id, "abc");
  EXPECT_EQ(read[2].upload_time.ToTimeT(), 9);
}

// Every file of $BRONTILE_CRASH_REPORT_CORPUS through the fuzzer's checks (fuzz/crash_report/corpus
// holds seeds).
TEST(CrashReportTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_CRASH_REPORT_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CRASH_REPORT_CORPUS is not set";
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedCrashHandlerInput), 0u);
}

}  // namespace
}  // namespace runtime
