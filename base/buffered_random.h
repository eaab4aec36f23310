// Random tokens for callers that draw many (an opaque origin per message read, say): the same
// bytes of getrandom(2) as RandomToken::Create, taken from a small per-thread store that is filled
// 512 bytes at a time, where a token of its own would be a system call each. The store's page is
// wiped in a forked child, which so never hands out its parent's bytes; where the kernel cannot
// wipe it, every token is read on its own.
#ifndef BRONTILE_BASE_BUFFERED_RANDOM_H_
#define BRONTILE_BASE_BUFFERED_RANDOM_H_

#include "base/random_token.h"

namespace base {

// Never {0, 0}. A failing source of randomness ends the process, as RandomToken::Create does.
RandomToken BufferedRandomToken();

}  // namespace base

#endif  // BRONTILE_BASE_BUFFERED_RANDOM_H_
