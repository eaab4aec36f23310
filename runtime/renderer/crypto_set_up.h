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

// A process whose prepared heap is checked (the browser's start, script mode's) runs with the crypto
// library's default configuration: the file OPENSSL_CONF names, or the system's, its "openssl_conf"
// section. The check says so here, before libnode's start-up; libnode's own configuration step then
// finds a configuration loaded and changes nothing. The file is named now, as it was when the check
// loaded it.
void UseDefaultCryptoConfiguration();

// Script mode, before libnode's start-up: loads the default configuration now when the check asked
// for it (script mode keeps libnode's steps at its start).
void LoadCryptoConfigurationNow();

// The flags InitializeScriptRuntime adds to libnode's once-per-process initialisation: with the
// default configuration and no crypto option among the runtime's arguments (`args`) or
// NODE_OPTIONS, libnode's crypto steps wait for the crypto binding's first set-up
// (ProcessInitializationFlags::kNoInitOpenSSL); otherwise the configuration is loaded now and
// libnode's steps run at the start.
uint64_t PrepareCryptoSetUp(const std::vector<std::string>& args);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_CRYPTO_SET_UP_H_
