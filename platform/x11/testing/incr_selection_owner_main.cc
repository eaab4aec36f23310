// incr_selection_owner DISPLAY BYTES ANNOUNCED READY_FILE [HOLD_FILE]: owns CLIPBOARD on the display
// and serves BYTES of 'y' to the first reader of UTF8_STRING in INCR chunks, announcing ANNOUNCED
// as their least size (IncrOwner). READY_FILE is made once it owns the selection; with HOLD_FILE,
// the chunks after the first wait until that file exists. Runs until the display goes away.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/task/message_loop.h"
#include "platform/x11/testing/incr_selection_owner.h"
#include "platform/x11/x_connection.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s DISPLAY BYTES ANNOUNCED READY_FILE [HOLD_FILE]\n", argv[0]);
    return 2;
  }
  base::MessageLoop loop;
  platform::x11::testing::IncrOwner owner(argv[1], std::strtoull(argv[2], nullptr, 10),
                                          static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  if (!owner.ok()) {
    std::fprintf(stderr, "%s: cannot own CLIPBOARD on %s\n", argv[0], argv[1]);
    return 1;
  }
  if (argc == 6) {
    const std::string hold = argv[5];
    owner.set_hold([hold] { return access(hold.c_str(), F_OK) == 0; });
  }
  base::RunLoop run_loop;
  owner.connection()->AddLossObserver([quit = run_loop.QuitClosure()] { quit.Run(); });
  const int ready = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ready < 0) {
    std::perror(argv[4]);
    return 1;
  }
  close(ready);
  run_loop.Run();
  return 0;
}
