#include "runtime/renderer/crypto_set_up.h"

#include <dlfcn.h>
#include <node.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "runtime/renderer/runtime_initialization.h"

// libnode 18.20's own declarations (src/crypto/crypto_util.h, src/node_internals.h), whose headers
// need more of the crypto library's deprecated interface than this file uses.
namespace node {
class KVStore;
namespace credentials {
bool SafeGetenv(const char* key, std::string* text, std::shared_ptr<KVStore> env_vars = nullptr,
                v8::Isolate* isolate = nullptr);
}  // namespace credentials
namespace crypto {
struct CSPRNGResult {
  const bool ok;
  bool is_ok() const { return ok; }
};
CSPRNGResult CSPRNG(void* buffer, size_t length);
bool InitCryptoOnce(v8::Isolate* isolate);
void UseExtraCaCerts(const std::string& file);
}  // namespace crypto
}  // namespace node

namespace runtime {
namespace {

struct CryptoSetUp {
  // The start allows libnode's crypto steps to wait (its prepared heap was checked).
  bool deferrable = false;
  // libnode's steps wait for the binding's first set-up.
  bool deferred = false;
  // The configuration file libnode's step would read, named when the steps were deferred.
  std::string configuration;
  // The file NODE_EXTRA_CA_CERTS named at the start, once libnode's start-up (or the deferral) has
  // asked for it to be read.
  std::optional<std::string> extra_ca_certificates;
  std::once_flag done;
};

CryptoSetUp& State() {
  static CryptoSetUp* state = new CryptoSetUp;
  return *state;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "brontile: %s\n", what);
  std::abort();
}

// libnode's configuration step without a crypto option: the file named at the start (a missing one
// loads nothing), its "nodejs_conf" section only (no fall-back to the library's "openssl_conf"), and
// a faulty file or section ends the process with libnode's message and exit code.
void LoadConfiguration() {
  // At the start the thread's error queue would be empty; whatever is left in it now belongs to no
  // caller that still waits for it.
  ERR_clear_error();
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  if (!settings) Fail("the crypto library cannot be set up");
  OPENSSL_INIT_set_config_filename(settings, State().configuration.c_str());
  OPENSSL_INIT_set_config_appname(settings, "nodejs_conf");
  OPENSSL_INIT_set_config_file_flags(settings, CONF_MFLAGS_IGNORE_MISSING_FILE);
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, settings);
  OPENSSL_INIT_free(settings);
  if (const unsigned long error = ERR_peek_error()) {
    std::fprintf(stderr, "%s: OpenSSL configuration error:\n", kRuntimeArgumentName);
    ERR_print_errors_fp(stderr);
    std::fputs("\n", stderr);
    std::fflush(nullptr);
    // Any thread may get here, with the others running scripts: no exit handlers.
    std::_Exit(static_cast<int>(ERR_GET_REASON(error)));
  }
}

// Options that change what libnode's crypto steps do (its configuration file and section, the
// legacy provider, FIPS): with any of them, the steps run at the start, as libnode runs them.
bool NamesCryptoOption(std::string_view text) {
  for (std::string_view option : {"--openssl-", "--enable-fips", "--force-fips"})
    if (text.find(option) != std::string_view::npos) return true;
  return false;
}

}  // namespace

void* LibnodeDefinition(const char* symbol) {
  void* found = dlsym(RTLD_NEXT, symbol);
  if (!found) Fail("libnode does not define one of the functions the runtime defines again");
  return found;
}

void AllowDeferredCryptoSetUp() { State().deferrable = true; }

uint64_t PrepareCryptoSetUp(const std::vector<std::string>& args) {
  CryptoSetUp& state = State();
  if (!state.deferrable) return 0;
  bool option = false;
  for (const std::string& argument : args) option = option || NamesCryptoOption(argument);
  if (const char* node_options = getenv("NODE_OPTIONS")) option = option || NamesCryptoOption(node_options);
  if (option) return 0;
  state.deferred = true;
  // Both read as libnode's step reads them, at the start: a later change to the environment changes
  // nothing. The configuration is the file OPENSSL_CONF names, else the system's.
  char* file = CONF_get1_default_config_file();
  state.configuration = file ? file : "";
  OPENSSL_free(file);
  std::string extra;
  if (node::credentials::SafeGetenv("NODE_EXTRA_CA_CERTS", &extra)) state.extra_ca_certificates = extra;
  return node::ProcessInitializationFlags::kNoInitOpenSSL;
}

}  // namespace runtime

// Two of libnode's crypto functions, defined again here; libnode calls both through its symbol
// table, so the process runs these. The crypto binding's first set-up (in any thread, before
// anything of it runs) does what libnode's start-up left to it: the steps deferred above, and
// the certificates NODE_EXTRA_CA_CERTS names added to the root store. Building the root store
// parses every built-in root and the file's certificates (~1 MB of heap) and the configuration
// and the seeding bring up most of the library (~2 MB of its code), which a process that never uses
// crypto, TLS or HTTPS would hold for nothing. Only the binding reaches the root store and the
// seeded generator, so each context sees what it saw; a certificate file that cannot be read is
// reported (libnode's own warning) at that first set-up instead of at the start.
namespace node::crypto {

void UseExtraCaCerts(const std::string& file) { runtime::State().extra_ca_certificates = file; }

bool InitCryptoOnce(v8::Isolate* isolate) {
  runtime::CryptoSetUp& state = runtime::State();
  std::call_once(state.done, [&state] {
    if (state.deferred) {
      runtime::LoadConfiguration();
      if (!CSPRNG(nullptr, 0).is_ok()) runtime::Fail("the crypto library's random generator cannot be seeded");
      v8::V8::SetEntropySource(
          [](unsigned char* buffer, size_t length) { return CSPRNG(buffer, length).is_ok(); });
    }
    if (state.extra_ca_certificates) {
      static auto* const read = reinterpret_cast<void (*)(const std::string&)>(runtime::LibnodeDefinition(
          "_ZN4node6crypto15UseExtraCaCertsERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
      read(*state.extra_ca_certificates);
    }
  });
  static auto* const set_up = reinterpret_cast<bool (*)(v8::Isolate*)>(
      runtime::LibnodeDefinition("_ZN4node6crypto14InitCryptoOnceEPN2v87IsolateE"));
  return set_up(isolate);
}

}  // namespace node::crypto
