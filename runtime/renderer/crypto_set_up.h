// When a process that runs the script runtime sets up its crypto library: libnode's once-per-process
// steps (the library's configuration, the random generator's seeding, the engine's entropy source)
// and the root store's extra certificates, done at the first set-up of the crypto binding when the
// process's start allows it, rather than during the start.
#ifndef BRONTILE_RUNTIME_RENDERER_CRYPTO_SET_UP_H_
#define BRONTILE_RUNTIME_RENDERER_CRYPTO_SET_UP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace runtime {

// A process that starts from a prepared heap whose stamp matches (the browser's usual start) lets
// libnode's crypto steps wait for the crypto binding's first set-up; the check says so here, before
// libnode's start-up. Script mode, which keeps libnode's steps at its start, never asks.
void AllowDeferredCryptoSetUp();

// The flags InitializeScriptRuntime adds to libnode's once-per-process initialisation: when the
// start allows it and no crypto option is among the runtime's arguments (`args`) or NODE_OPTIONS,
// libnode's crypto steps wait for the crypto binding's first set-up
// (ProcessInitializationFlags::kNoInitOpenSSL), which then loads what libnode's configuration step
// would have loaded at the start (the file OPENSSL_CONF named then, or the system's; its
// "nodejs_conf" section); otherwise libnode's steps run at the start, as libnode runs them.
uint64_t PrepareCryptoSetUp(const std::vector<std::string>& args);

// libnode's own definition of `symbol`, one of its functions the runtime defines again (the crypto
// binding's set-up and the extra certificates here, ICU's version probe in prepared_heap.cc), found
// past the executable in the search order; the process ends when libnode has none.
void* LibnodeDefinition(const char* symbol);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_CRYPTO_SET_UP_H_
