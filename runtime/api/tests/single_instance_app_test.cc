// The single-instance lock between two real runs of the brontile executable on one user-data
// directory, and a peer that sends too much.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "engine/browser/single_instance_lock.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Takes the lock with {a: [1, 2]} as its data. The holder reports every second instance and
// quits after the first; another instance prints that it did not get the lock and exits.
constexpr char kScript[] = R"JS(
const { app } = require('brontile');
const fs = require('fs');
app.setPath('userData', process.env.LOCK_DIR);
const locked = app.lockSingleInstance({ a: [1, 2] });
console.log('locked ' + locked);
if (!locked) {
  app.exit(0);
} else {
  app.on('second-instance', (event, argv, cwd, data) => {
    console.log('second-instance ' + JSON.stringify({ argv: argv.slice(-2), cwd, data }));
    setTimeout(() => app.quit(), 200);
  });
  const keepAlive = setInterval(() => {}, 1000);
  setTimeout(() => { console.log('no second instance'); app.exit(1); }, 25000);
  fs.writeFileSync(process.env.LOCK_DIR + '/listening', '');
}
)JS";

class SingleInstanceAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    ASSERT_TRUE(base::WriteFile(Path("main.js"), kScript));
    ASSERT_TRUE(base::CreateDirectory(Path("lock")));
    ASSERT_TRUE(base::CreateDirectory(Path("elsewhere")));
  }
  base::FilePath Path(const std::string& name) const { return temp_.GetPath().Append(name); }

  base::Process Launch(const std::string& name, const std::string& cwd, const std::string& extra) {
    base::LaunchOptions options;
    options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
    options.environment["NODE_OPTIONS"] = std::nullopt;
    options.environment["LOCK_DIR"] = Path("lock").value();
    return base::LaunchProcess({"/bin/sh", "-c",
                                "cd '" + cwd + "' && exec timeout 30 '" BRONTILE_EXECUTABLE "' '" +
                                    Path("main.js").value() + "' " + extra + " > '" + Path(name + ".out").value() +
                                    "' 2> '" + Path(name + ".err").value() + "'"},
                               options);
  }
  // What the run printed.
  std::string Output(const std::string& name) {
    std::string text;
    base::ReadFileToString(Path(name + ".out"), &text);
    return text;
  }

  base::ScopedTempDir temp_;
};

// Connects to the holder's socket and announces a message one byte over the limit; true when
// the holder closed the connection without answering.
bool SendOversizedMessage(const base::FilePath& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.value().c_str(), sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return false;
  }
  const uint32_t length = 1024 * 1024 + 1;
  uint8_t prefix[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  std::vector<uint8_t> body(64 * 1024, 'x');
  bool sent = send(fd, prefix, sizeof(prefix), MSG_NOSIGNAL) == sizeof(prefix);
  send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  // Closed with our bytes unread, the connection may end in a reset instead of an orderly close.
  char answer;
  ssize_t n = recv(fd, &answer, 1, 0);
  bool closed = n == 0 || (n < 0 && errno == ECONNRESET);
  close(fd);
  return sent && closed;
}

TEST(SingleInstanceMessageTest, TheReaderStaysInsideTheBytes) {
  const engine::SingleInstanceMessage message{{"/bin/app", "", "--x"}, base::FilePath("/home"), {1, 2, 3}};
  const std::vector<uint8_t> bytes = engine::EncodeSingleInstanceMessage(message);
  engine::SingleInstanceMessage read;
  ASSERT_TRUE(engine::DecodeSingleInstanceMessage(bytes.data(), bytes.size(), &read));
  EXPECT_EQ(read.argv, message.argv);
  EXPECT_EQ(read.working_directory, message.working_directory);
  EXPECT_EQ(read.additional_data, message.additional_data);
  // Every truncation, a trailing byte and a count past the bytes are refused.
  for (size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(engine::DecodeSingleInstanceMessage(bytes.data(), size, &read)) << size;
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(engine::DecodeSingleInstanceMessage(longer.data(), longer.size(), &read));
  const uint8_t huge_count[] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  EXPECT_FALSE(engine::DecodeSingleInstanceMessage(huge_count, sizeof(huge_count), &read));
}

// Every file of $BRONTILE_INSTANCE_MESSAGE_CORPUS is refused or encodes back to its bytes.
TEST(SingleInstanceMessageTest, Corpus) {
  std::optional<std::string> directory = base::GetEnv("BRONTILE_INSTANCE_MESSAGE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_INSTANCE_MESSAGE_CORPUS is not set";
  for (const base::FilePath& file : base::ListDirectory(base::FilePath(*directory))) {
    SCOPED_TRACE(file.value());
    std::string text;
    if (!base::ReadFileToString(file, &text)) continue;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    engine::SingleInstanceMessage message;
    if (!engine::DecodeSingleInstanceMessage(data, text.size(), &message)) continue;
    EXPECT_EQ(engine::EncodeSingleInstanceMessage(message), std::vector<uint8_t>(data, data + text.size()));
  }
}

TEST_F(SingleInstanceAppTest, TheSecondInstanceHandsItsArgumentsToTheFirstAndEnds) {
  base::Process first = Launch("first", temp_.GetPath().value(), "first-arg");
  ASSERT_TRUE(first.IsValid());
  for (int i = 0; i < 300 && !base::PathExists(Path("lock/listening")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(base::PathExists(Path("lock/listening"))) << Output("first");

  struct stat socket_stat {};
  ASSERT_EQ(stat(Path("lock/SingletonSocket").value().c_str(), &socket_stat), 0);
  EXPECT_TRUE(S_ISSOCK(socket_stat.st_mode));
  EXPECT_EQ(socket_stat.st_mode & 0777, 0600u);
  struct stat lock_stat {};
  ASSERT_EQ(stat(Path("lock/SingletonLock").value().c_str(), &lock_stat), 0);
  EXPECT_EQ(lock_stat.st_mode & 0777, 0600u);

  EXPECT_TRUE(SendOversizedMessage(Path("lock/SingletonSocket")));

  base::Process second = Launch("second", Path("elsewhere").value(), "'a second' --flag");
  int second_code = -1;
  ASSERT_TRUE(second.WaitForExit(&second_code));
  EXPECT_EQ(second_code, 0);
  EXPECT_EQ(Output("second"), "locked false\n");

  int first_code = -1;
  ASSERT_TRUE(first.WaitForExit(&first_code));
  EXPECT_EQ(first_code, 0);
  // One event only: the oversized message was dropped.
  EXPECT_EQ(Output("first"), "locked true\nsecond-instance {\"argv\":[\"a second\",\"--flag\"],\"cwd\":\"" +
                                  Path("elsewhere").value() + "\",\"data\":{\"a\":[1,2]}}\n");
  EXPECT_FALSE(base::PathExists(Path("lock/SingletonSocket")));
}

}  // namespace
}  // namespace runtime
