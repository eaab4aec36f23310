// tree_value_parse FILE...: starts the parsing service (the second block's test child with
// --parser), sends each file's text through the parsing service client and prints one line per
// file, in argument order: "ok " and the tree as one-line JSON, or "error " and the error text. A
// file that cannot be read gives "error " and the reason. Error texts are put on one line. Exit code 0 when every file was
// answered, whatever the answers; errors of the program itself go to stderr.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "base/command_line.h"
#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/parsing_client.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/tree_value_json.h"
#include "ipc/core/core.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

// The text on one line: each line break, with the white space after it, becomes one space.
std::string OneLine(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
    if (i + 1 < text.size()) out += ' ';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tree_value_parse FILE...\n");
    return 2;
  }
  if (!core::InitializeIpcCore()) {
    std::fprintf(stderr, "tree_value_parse: the IPC core did not start\n");
    return 1;
  }
  core::IpcSupport support;
  base::Process child;
  IpcHandle pipe = 0;
  if (!testing::LaunchChildWithPipes(SECOND_BLOCK_TEST_CHILD_PATH, {"--parser"}, 1, &pipe, &child)) {
    std::fprintf(stderr, "tree_value_parse: the parsing service did not start\n");
    return 1;
  }
  base::Thread thread("parse client");
  if (!thread.Start()) return 1;
  std::unique_ptr<ParsingServiceClient> client;
  {
    base::WaitableEvent ready;
    thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
      client = CreateParsingServiceClient(thread.task_runner());
      client->Connect(UnboundRemote(pipe));
      ready.Signal();
    }));
    ready.Wait();
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::printf("error cannot read %s\n", argv[i]);
      continue;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string line;
    base::WaitableEvent answered;
    thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
      StartTreeParse(client.get(), text.str(), 0, base::BindOnce([&](TreeParseResult result) {
        line = result.index() == 0 ? "ok " + testing::TreeValueToJson(std::get<0>(result))
                                   : "error " + OneLine(std::get<1>(result));
        answered.Signal();
      }));
    }));
    answered.Wait();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  base::WaitableEvent closed;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    client.reset();
    closed.Signal();
  }));
  closed.Wait();
  int code = -1;
  child.WaitForExit(&code);
  return code == 0 ? 0 : 1;
}
