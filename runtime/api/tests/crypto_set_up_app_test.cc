// The crypto library and ICU's data versions in applications run by the executable, whose browser
// process sets the library up at the main script's first use of crypto rather than at its start and
// takes the versions from the prepared heap: hashes, random bytes, HTTPS against a local TLS server
// (openssl s_server with a certificate openssl made), Intl and the versions (process.versions, a
// process report's, a worker's) come out as node 18 (the same libnode) gives them; the certificates
// NODE_EXTRA_CA_CERTS names and the configuration OPENSSL_CONF names are the ones the process
// started with, whatever the application does to its environment before its first use; and every
// start (from the prepared heap or not) takes the configuration node 18 takes: node's own section,
// the library's section with --openssl-shared-config, a faulty one refused with node's exit code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"

namespace runtime {
namespace {

// One line of JSON: whether the crypto binding was loaded when the script started, the versions
// (of process.versions, a process report and a worker's process object), Intl's results, a hash,
// an HMAC, random bytes, an MD4 hash (only a configuration that loads the legacy provider has it)
// and the outcome of an HTTPS request to TLS_PORT. PROBE_ENV (JSON) is written into process.env
// first, before anything uses crypto.
constexpr char kProbe[] = R"JS(
const out = { cryptoLoadedAtStart: process.moduleLoadList.includes('Internal Binding crypto') };
Object.assign(process.env, JSON.parse(process.env.PROBE_ENV || '{}'));
out.versions = {};
for (const name of ['node', 'v8', 'uv', 'zlib', 'openssl', 'icu', 'unicode', 'tz', 'cldr', 'modules', 'napi'])
  out.versions[name] = process.versions[name];
const moment = new Date(Date.UTC(2024, 1, 29, 12, 30));
out.intl = [
  new Intl.DateTimeFormat('de-DE', { dateStyle: 'full', timeStyle: 'long', timeZone: 'Asia/Kolkata' }).format(moment),
  new Intl.NumberFormat('hi-IN', { style: 'currency', currency: 'INR' }).format(1234567.891),
  new Intl.Collator('sv').compare('ä', 'z'),
  Intl.DateTimeFormat().resolvedOptions().timeZone,
  moment.toString(),
];
const crypto = require('crypto');
out.hash = crypto.createHash('sha256').update('abc').digest('hex');
out.hmac = crypto.createHmac('sha512', 'key').update('value').digest('base64');
out.random = crypto.randomBytes(32).length;
try { out.md4 = crypto.createHash('md4').update('abc').digest('hex'); } catch (error) { out.md4 = error.code; }
// The versions a process report and a worker's process object show, then the line.
function done() {
  const reported = process.report.getReport().header.componentVersions;
  out.reportVersions = {};
  for (const name of Object.keys(out.versions)) out.reportVersions[name] = reported[name];
  const { Worker } = require('worker_threads');
  const worker = new Worker("require('worker_threads').parentPort.postMessage(process.versions)", { eval: true });
  worker.on('message', (versions) => {
    out.workerVersions = {};
    for (const name of Object.keys(out.versions)) out.workerVersions[name] = versions[name];
    console.log(JSON.stringify(out));
    try { require('brontile').app.quit(); } catch {}
  });
}
require('https').get({ host: '127.0.0.1', port: Number(process.env.TLS_PORT), path: '/' }, (response) => {
  out.tls = response.statusCode;
  response.resume();
  response.on('end', done);
}).on('error', (error) => { out.tls = error.code; done(); });
)JS";

using Environment = std::map<std::string, std::optional<std::string>>;

struct Outcome {
  std::string line;  // the probe's JSON line, empty when it printed none
  std::string err;
};

class CryptoSetUpAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    const std::string dir = dir_.GetPath().value();
    cert_ = dir + "/server.pem";
    const std::string key = dir + "/server-key.pem";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
                           "subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert_ + "' 2>/dev/null")
                              .c_str()),
              0);
    const std::string accepted = dir + "/server.out";
    server_ = base::LaunchProcess({"/bin/sh", "-c",
                                   "exec openssl s_server -accept 127.0.0.1:0 -www -cert '" + cert_ + "' -key '" +
                                       key + "' > '" + accepted + "' 2>&1"},
                                  {});
    ASSERT_TRUE(server_.IsValid());
    // The server says where it listens once it does.
    for (int i = 0; i < 2000 && port_.empty(); ++i) {
      std::string text;
      base::ReadFileToString(base::FilePath(accepted), &text);
      const size_t at = text.find("ACCEPT 127.0.0.1:");
      const size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos)
        port_ = text.substr(at + 17, end - at - 17);
      else
        usleep(5000);
    }
    ASSERT_FALSE(port_.empty());
    app_ = dir + "/app";
    std::filesystem::create_directories(app_);
    ASSERT_TRUE(base::WriteFile(base::FilePath(app_ + "/main.js"), kProbe));
    ASSERT_TRUE(
        base::WriteFile(base::FilePath(app_ + "/package.json"), R"({"name": "crypto-probe", "main": "main.js"})"));
    legacy_config_ = Config("legacy-openssl.cnf", "openssl_conf");
    legacy_config_node_ = Config("legacy-nodejs.cnf", "nodejs_conf");
  }
  void TearDown() override {
    if (server_.IsValid()) server_.Terminate(true, true);
  }

  // A configuration whose `section` loads the legacy provider beside the default one.
  std::string Config(const std::string& name, const std::string& section) {
    const std::string file = dir_.GetPath().value() + "/" + name;
    EXPECT_TRUE(base::WriteFile(base::FilePath(file),
                                section + " = init\n[init]\nproviders = providers\n[providers]\ndefault = on\n"
                                          "legacy = on\n[on]\nactivate = 1\n"));
    return file;
  }

  // Runs the probe under the executable (`node` false; as a script when `environment` sets
  // BRONTILE_SCRIPT_MODE, else as the application) or node 18, with the test's environment changed
  // by `environment` (no value: removed) and the server's port; `option` goes before the probe.
  Outcome Run(bool node, Environment environment, int expected_exit_code = 0, const std::string& option = "") {
    const std::string capture = dir_.GetPath().value() + "/run";
    base::LaunchOptions options;
    options.environment = {{"BRONTILE_SCRIPT_MODE", std::nullopt},
                           {"NODE_OPTIONS", std::nullopt},
                           {"NODE_EXTRA_CA_CERTS", std::nullopt},
                           {"OPENSSL_CONF", std::nullopt},
                           {"TZ", "America/Sao_Paulo"},
                           {"TLS_PORT", port_},
                           {"BRONTILE_WINDOW_STATE", dir_.GetPath().value() + "/windows.json"}};
    if (node) options.environment["LD_LIBRARY_PATH"] = NODE18_LIBRARY_DIR;
    for (auto& [name, value] : environment) options.environment[name] = value;
    const bool script = node || options.environment["BRONTILE_SCRIPT_MODE"].has_value();
    std::string program = node ? NODE18_BINARY : BRONTILE_EXECUTABLE;
    if (!option.empty()) program += "' '" + option;
    program += "' '" + app_ + (script ? "/main.js" : "");
    base::Process child = base::LaunchProcess(
        {"/bin/sh", "-c", "timeout 90 '" + program + "' > '" + capture + ".out' 2> '" + capture + ".err'"}, options);
    int exit_code = -1;
    EXPECT_TRUE(child.WaitForExit(&exit_code));
    EXPECT_EQ(exit_code, expected_exit_code);
    Outcome outcome;
    std::string out;
    base::ReadFileToString(base::FilePath(capture + ".out"), &out);
    base::ReadFileToString(base::FilePath(capture + ".err"), &outcome.err);
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      if (out.compare(at, 1, "{") == 0) outcome.line = out.substr(at, end - at);
      at = end + 1;
    }
    return outcome;
  }

  // The value of the probe's `field` as its JSON text.
  static std::string Field(const std::string& line, const std::string& field) {
    const std::string key = "\"" + field + "\":";
    size_t at = line.find(key);
    if (at == std::string::npos) return "(none)";
    at += key.size();
    size_t end = at;
    int depth = 0;
    bool text = false;
    for (; end < line.size(); ++end) {
      const char c = line[end];
      if (text) {
        if (c == '\\') ++end;
        else if (c == '"') text = false;
      } else if (c == '"') {
        text = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth-- == 0) break;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    return line.substr(at, end - at);
  }

  base::ScopedTempDir dir_;
  base::Process server_;
  std::string port_;
  std::string cert_;
  std::string app_;
  std::string legacy_config_;
  std::string legacy_config_node_;
};

TEST_F(CryptoSetUpAppTest, CryptoTlsIntlAndVersionsAsNodeGivesThem) {
  const Environment trusted = {{"NODE_EXTRA_CA_CERTS", cert_}};
  const Outcome node = Run(true, trusted);
  ASSERT_FALSE(node.line.empty()) << node.err;
  EXPECT_EQ(Field(node.line, "tls"), "200");
  // From the prepared heap (the usual start) and without it.
  for (const Environment& start : {Environment{}, Environment{{"BRONTILE_APP_STARTUP_DATA", ""}}}) {
    Environment environment = trusted;
    environment.insert(start.begin(), start.end());
    const Outcome ours = Run(false, environment);
    ASSERT_FALSE(ours.line.empty()) << ours.err;
    for (const char* field : {"cryptoLoadedAtStart", "versions", "reportVersions", "workerVersions", "intl", "hash",
                              "hmac", "random", "tls"})
      EXPECT_EQ(Field(ours.line, field), Field(node.line, field)) << field << (start.empty() ? "" : " (no heap)");
  }
}

TEST_F(CryptoSetUpAppTest, ExtraCertificatesAreTheOnesNamedAtTheStart) {
  const std::string missing = dir_.GetPath().value() + "/missing.pem";
  struct Case {
    const char* what;
    std::optional<std::string> at_start;
    std::optional<std::string> set_by_the_application;
    const char* tls;
    bool warned;
  } cases[] = {
      {"named", cert_, std::nullopt, "200", false},
      {"none", std::nullopt, std::nullopt, "\"DEPTH_ZERO_SELF_SIGNED_CERT\"", false},
      {"named only by the application", std::nullopt, cert_, "\"DEPTH_ZERO_SELF_SIGNED_CERT\"", false},
      {"renamed by the application", cert_, missing, "200", false},
      {"missing", missing, std::nullopt, "\"DEPTH_ZERO_SELF_SIGNED_CERT\"", true},
  };
  for (const Case& c : cases) {
    Environment environment = {{"NODE_EXTRA_CA_CERTS", c.at_start}};
    if (c.set_by_the_application)
      environment["PROBE_ENV"] = "{\"NODE_EXTRA_CA_CERTS\": \"" + *c.set_by_the_application + "\"}";
    for (bool node : {true, false}) {
      const Outcome outcome = Run(node, environment);
      const std::string who = std::string(c.what) + (node ? " (node)" : "");
      ASSERT_FALSE(outcome.line.empty()) << who << ": " << outcome.err;
      EXPECT_EQ(Field(outcome.line, "tls"), c.tls) << who;
      EXPECT_EQ(outcome.err.find("Warning: Ignoring extra certs from `" + missing + "`") != std::string::npos,
                c.warned)
          << who << ": " << outcome.err;
    }
  }
}

TEST_F(CryptoSetUpAppTest, TheConfigurationIsTheOneEachStartTakes) {
  constexpr char kLegacy[] = "\"a448017aaf21d8525fc10ae87aa6729d\"";
  constexpr char kNoLegacy[] = "\"ERR_OSSL_EVP_UNSUPPORTED\"";
  struct Case {
    const char* what;
    std::string config;  // OPENSSL_CONF
    std::string option;  // on the command line
    bool renamed_by_the_application;
    const char* md4;          // node 18's, and the script mode's
    const char* browser_md4;  // the application's, whose command line passes no crypto option on
  } cases[] = {
      {"node's section", legacy_config_node_, "", false, kLegacy, kLegacy},
      // No fall-back to the library's own section.
      {"the library's section only", legacy_config_, "", false, kNoLegacy, kNoLegacy},
      // The file named at the start, whatever the application names before its first use.
      {"node's section, renamed", legacy_config_node_, "", true, kLegacy, kLegacy},
      {"the library's section, renamed", legacy_config_, "", true, kNoLegacy, kNoLegacy},
      {"the shared section", legacy_config_, "--openssl-shared-config", false, kLegacy, kNoLegacy},
      {"the shared section, node's only", legacy_config_node_, "--openssl-shared-config", false, kNoLegacy, kLegacy},
      // node takes the file the option names; script mode refuses the option (md4 null) and the
      // application drops it.
      {"a named file", legacy_config_, "--openssl-config=" + legacy_config_node_, false, nullptr, kNoLegacy},
  };
  const struct {
    const char* who;
    bool node;
    Environment start;
  } starts[] = {
      {"node", true, {}},
      {"application, heap", false, {}},
      {"application, no heap", false, {{"BRONTILE_APP_STARTUP_DATA", ""}}},
      {"script, heap", false, {{"BRONTILE_SCRIPT_MODE", "1"}}},
      {"script, no heap", false, {{"BRONTILE_SCRIPT_MODE", "1"}, {"BRONTILE_STARTUP_DATA", ""}}},
  };
  for (const Case& c : cases) {
    for (const auto& start : starts) {
      Environment environment = {{"OPENSSL_CONF", c.config}};
      environment.insert(start.start.begin(), start.start.end());
      if (c.renamed_by_the_application)
        environment["PROBE_ENV"] = "{\"OPENSSL_CONF\": \"" +
                                   (c.config == legacy_config_ ? legacy_config_node_ : legacy_config_) + "\"}";
      const bool browser = !start.node && !start.start.contains("BRONTILE_SCRIPT_MODE");
      const std::string who = std::string(c.what) + " (" + start.who + ")";
      const char* md4 = browser ? c.browser_md4 : c.md4;
      if (!start.node && !md4) {
        constexpr int kRefusedOption = 9;
        const Outcome outcome = Run(false, environment, kRefusedOption, c.option);
        EXPECT_TRUE(outcome.line.empty()) << who << ": " << outcome.line;
        EXPECT_NE(outcome.err.find("\"--openssl-config\" is not allowed"), std::string::npos) << who << outcome.err;
        continue;
      }
      const Outcome outcome = Run(start.node, environment, 0, c.option);
      ASSERT_FALSE(outcome.line.empty()) << who << ": " << outcome.err;
      EXPECT_EQ(Field(outcome.line, "md4"), md4 ? md4 : kLegacy) << who;
      EXPECT_EQ(Field(outcome.line, "hash"), "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"")
          << who;
    }
  }
}

TEST_F(CryptoSetUpAppTest, AFaultyConfigurationEndsTheProcessAsNodeEndsIt) {
  // A section that names a missing one: the library's reason code is the exit code.
  const std::string faulty = dir_.GetPath().value() + "/faulty.cnf";
  ASSERT_TRUE(base::WriteFile(base::FilePath(faulty), "nodejs_conf = missing_section\n"));
  constexpr int kMissingSection = 124;
  const struct {
    const char* who;
    bool node;
    Environment start;
  } starts[] = {{"node", true, {}}, {"heap", false, {}}, {"no heap", false, {{"BRONTILE_APP_STARTUP_DATA", ""}}}};
  for (const auto& start : starts) {
    Environment environment = {{"OPENSSL_CONF", faulty}};
    environment.insert(start.start.begin(), start.start.end());
    const Outcome outcome = Run(start.node, environment, kMissingSection);
    EXPECT_TRUE(outcome.line.empty()) << start.who << ": " << outcome.line;
    EXPECT_NE(outcome.err.find(": OpenSSL configuration error:"), std::string::npos) << start.who << ": " << outcome.err;
    EXPECT_NE(outcome.err.find("missing section"), std::string::npos) << start.who << ": " << outcome.err;
  }
}

}  // namespace
}  // namespace runtime
