/*
 * Writes the bytes to a temporary file, runs protoc on it through a shell pipe and collects what
 * it prints. Trouble with the tool or the file also fails the calling test, while a refusal by
 * protoc is only an empty result.
 */
#include "tracing/tests/protoc_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tracing::testing {

std::optional<std::string> DecodeRaw(std::string_view bytes) {
  const char* protoc = BRONTILE_PROTOC;
  if (!*protoc || access(protoc, X_OK) != 0) {
    ADD_FAILURE() << "protoc not found: install protobuf-compiler (scripts/setup)";
    return std::nullopt;
  }
  char path[] = "/tmp/tracing-protoc-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "cannot write " << path;
    return std::nullopt;
  }
  close(fd);
  std::string command = std::string(protoc) + " --decode_raw < " + path + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char chunk[4096];
  size_t got;
  while (pipe && (got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    text.append(chunk, got);
  // pclose gives the exit status, and -1 stands in when popen failed.
  int status = pipe ? pclose(pipe) : -1;
  unlink(path);
  if (status != 0)
    return std::nullopt;
  return text;
}

}  // namespace tracing::testing
