// trace_to_json [--chunk-size N] TRACE [OUT]
// Imports TRACE in chunks of N bytes (1 MiB by default) and writes its JSON export to OUT (standard
// output when absent). Exits 0 on success and 1 on any failure, a failed write included.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "trace_processor/importers/trace_import_front_end.h"
#include "trace_processor/export/json_exporter.h"

namespace {

using trace_processor::PacketBlob;
using trace_processor::TraceImportFrontEnd;
using tracing::TraceStatus;

class FileSink : public tracing::json_export::TraceTextSink {
 public:
  explicit FileSink(FILE* file) : file_(file) {}
  // Empty text succeeds without calling fwrite. A short write is an error, but fwrite buffers, so
  // some failures only show when main flushes the stream.
  TraceStatus Append(std::string_view text) override {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
      return tracing::MakeErrorStatus(std::string("writing the JSON failed: ") + std::strerror(errno));
    return TraceStatus::Ok();
  }

 private:
  FILE* file_;
};

int Usage() {
  std::fprintf(stderr, "usage: trace_to_json [--chunk-size N] TRACE [OUT]\n");
  return 1;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "trace_to_json: error: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  size_t chunk_size = size_t{1} << 20;
  int arg = 1;
  if (arg < argc && std::string_view(argv[arg]) == "--chunk-size") {
    if (arg + 1 >= argc)
      return Usage();
    char* end = nullptr;
    // strtoull leaves errno alone on success, so a stale value would look like an overflow in the
    // check below.
    errno = 0;
    const unsigned long long value = std::strtoull(argv[arg + 1], &end, 10);
    // Rejects overflow, text without digits such as "abc", trailing characters such as "64k", and
    // zero. "-1" wraps to 18446744073709551615 and fails the upper bound.
    if (errno || end == argv[arg + 1] || *end || value == 0 || value > (1ull << 30))
      return Fail(std::string("bad chunk size ") + argv[arg + 1] + " (1 to 1073741824 bytes)");
    chunk_size = static_cast<size_t>(value);
    arg += 2;
  }
  if (argc - arg < 1 || argc - arg > 2)
    return Usage();
  const char* trace_path = argv[arg];
  const char* out_path = argc - arg == 2 ? argv[arg + 1] : nullptr;

  FILE* in = std::fopen(trace_path, "rb");
  if (!in)
    return Fail(std::string("cannot open ") + trace_path + ": " + std::strerror(errno));
  TraceImportFrontEnd front_end;
  for (;;) {
    std::string chunk(chunk_size, '\0');
    const size_t read = std::fread(chunk.data(), 1, chunk.size(), in);
    // Zero bytes means either end of file or a read error, and only ferror tells them apart. An
    // empty trace goes straight on to NotifyEndOfFile.
    if (read == 0) {
      if (std::ferror(in)) {
        std::fclose(in);
        return Fail(std::string("reading ") + trace_path + " failed");
      }
      break;
    }
    // The last chunk is usually short; without the trim its zero padding would be parsed as trace
    // data.
    chunk.resize(read);
    TraceStatus status = front_end.Parse(PacketBlob::Adopt(std::move(chunk)));
    if (!status.ok) {
      std::fclose(in);
      return Fail(status.message);
    }
  }
  std::fclose(in);
  TraceStatus status = front_end.NotifyEndOfFile();
  if (!status.ok)
    return Fail(status.message);

  // Opened only after the whole import has succeeded, so a bad trace does not truncate an existing
  // OUT.
  FILE* out = out_path ? std::fopen(out_path, "wb") : stdout;
  if (!out)
    return Fail(std::string("cannot create ") + out_path + ": " + std::strerror(errno));
  FileSink sink(out);
  status = tracing::json_export::ExportTraceAsJson(front_end.context(), &sink);
  const bool flushed = std::fflush(out) == 0;
  // Saved because fclose may overwrite errno.
  const int flush_errno = errno;
  const bool closed = out_path ? std::fclose(out) == 0 : true;
  if (!status.ok)
    return Fail(status.message);
  // An export error has already been reported above. Here a failed flush uses the saved errno, and
  // a failed close uses the current one.
  if (!flushed || !closed)
    return Fail(std::string("writing the JSON failed: ") + std::strerror(flushed ? errno : flush_errno));
  return 0;
}
