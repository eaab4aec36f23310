// transport_security_check: what a static transport security list says of hosts, and whether a
// certificate chain keeps to a host's pins.
//
//   transport_security_check LIST HOST...
//     LIST is the text list the generator writes with --list. Per host, one line:
//     "<domain> <force-https> <hsts-subdomains> <pkp-subdomains> <has-pins> <pin-set id>" (flags 0
//     or 1; the domain is the entry that covers the host), or "none".
//   transport_security_check [LIST] --chain PEM --pins HOST=BASE64,... [HOST...]
//     Checks the chain of PEM certificates against the SHA-256 key hashes given for HOST (or, for
//     each other HOST, against its pin set in LIST): "pins ok" or "pins violated", and for a host
//     without pins "no pins".
// Exit status 0, or 2 for a usage error or a list or chain that does not read.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "net/http/transport_security_static.h"
#include "net/http/transport_security_store.h"

namespace {

using net::PinEntry;
using net::SpkiHash;

// The `name` in each entry is a bare pointer into `names`, so a copy of this struct would still
// point at the original's strings, and `names` must not change once the pointers are set.
// `pin_sets` is keyed by the pin set id that a match yields.
struct List {
  std::vector<std::string> names;  // owns the entries' names
  std::vector<net::StaticPreloadEntry> entries;
  std::map<uint32_t, PinEntry> pin_sets;
};

int Usage(const std::string& why) {
  std::cerr << "transport_security_check: " << why << "\n"
            << "usage: transport_security_check LIST HOST...\n"
            << "       transport_security_check [LIST] --chain PEM --pins HOST=BASE64,... [HOST...]\n";
  return 2;
}

// The digest's 32 bytes encode to 44 characters, the last of them one "=". EVP_DecodeBlock counts
// padding as decoded zero bytes, so it returns 33 for such a text and needs a buffer one byte
// longer than the digest.
std::optional<SpkiHash> HashFromBase64(const std::string& text) {
  if (text.size() != 44) return std::nullopt;
  unsigned char raw[33];
  // A result of 33 does not settle the length, as 31 and 33 bytes encode to 44 characters too. The
  // "=" at index 43 rules out 33 bytes, and none at index 42 rules out 31.
  if (EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) != 33 ||
      text.substr(43) != "=" || text[42] == '=') {
    return std::nullopt;
  }
  SpkiHash hash;
  std::copy(raw, raw + 32, hash.digest.begin());
  return hash;
}

// "-" for none, else comma-separated hashes.
bool ReadHashes(const std::string& field, std::vector<SpkiHash>* out) {
  // "-" succeeds and adds nothing, while an empty field fails at the final check. After a failure
  // `out` may already hold the hashes read before the bad one.
  if (field == "-") return true;
  std::stringstream parts(field);
  for (std::string part; std::getline(parts, part, ',');) {
    std::optional<SpkiHash> hash = HashFromBase64(part);
    if (!hash) return false;
    out->push_back(*hash);
  }
  return !out->empty();
}

// Stops at the first bad line and describes it in `error`. The list is usable only after a true
// result: on failure it may be half filled, with entries whose names are not yet set.
bool ReadList(const std::string& path, List* list, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": error: cannot be read";
    return false;
  }
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before blank lines are skipped, so that the number in an error is the line's place
    // in the file.
    ++line_number;
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    const std::string where = path + ":" + std::to_string(line_number) + ":1: error: ";
    if (kind == "pinset") {
      uint32_t id = 0;
      std::string uri, accepted, rejected;
      if (!(fields >> id >> uri >> accepted >> rejected) || id > 15) {
        *error = where + "a pin set needs an id of 0 to 15, a report URI and two hash lists";
        return false;
      }
      PinEntry pins;
      if (!ReadHashes(accepted, &pins.spki_hashes) || !ReadHashes(rejected, &pins.bad_spki_hashes)) {
        *error = where + "a hash is not the Base64 of 32 bytes";
        return false;
      }
      if (uri != "-") pins.report_uri = uri;
      // A later line with the same id replaces the earlier set.
      list->pin_sets[id] = std::move(pins);
    } else if (kind == "entry") {
      std::string name, hex;
      unsigned bit_count = 0;
      // The bits come as whole bytes, two hex digits each: 9 bits need (9 + 7) / 8 = 2 bytes, so 4
      // digits. Names have to rise strictly in byte order, which also refuses a duplicate.
      if (!(fields >> name >> bit_count >> hex) || bit_count == 0 || bit_count > 16 || hex.size() != (bit_count + 7) / 8 * 2 ||
          (!list->names.empty() && !(list->names.back() < name))) {
        *error = where + "an entry needs a name (in sorted order), a bit count of 1 to 16 and its bytes";
        return false;
      }
      net::StaticPreloadEntry entry{};
      entry.bit_count = static_cast<uint8_t>(bit_count);
      for (size_t i = 0; i < hex.size() / 2; ++i) {
        const std::string byte = hex.substr(i * 2, 2);
        // Both digits are checked first because std::stoul would throw on "zz" and read "1z" as 1.
        if (!std::isxdigit(static_cast<unsigned char>(byte[0])) || !std::isxdigit(static_cast<unsigned char>(byte[1]))) {
          *error = where + "the bits are not hex";
          return false;
        }
        entry.bits[i] = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
      }
      list->names.push_back(name);
      // The entry's name stays null for now: a later push_back may move the strings, and short
      // ones hold their characters inside the string object.
      list->entries.push_back(entry);
    } else {
      *error = where + "unknown line kind '" + kind + "'";
      return false;
    }
  }
  // The names are owned by the vector, which no longer grows.
  for (size_t i = 0; i < list->entries.size(); ++i) list->entries[i].name = list->names[i].c_str();
  return true;
}

// The match gives the covering entry as an offset into the host. Trailing dots and case are
// normalised before cutting there; removing characters from the end leaves offsets valid. With
// offset 2, "a.Example.test." prints as "example.test".
std::string Lookup(const List& list, const std::string& host) {
  std::optional<net::PreloadMatch> match = net::LookupPreloadEntryIn(list.entries, host);
  if (!match) return "none";
  std::string name = host;
  while (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.substr(match->host_offset) + " " + std::to_string(match->force_https) + " " +
         std::to_string(match->hsts_include_subdomains) + " " + std::to_string(match->pkp_include_subdomains) + " " +
         std::to_string(match->has_pins) + " " + std::to_string(match->pin_set_id);
}

// Reads certificates until PEM_read_X509 gives none, and keeps their order in the file. It fails
// when no hash results.
bool ReadChain(const std::string& path, std::vector<SpkiHash>* hashes) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
  if (!file) return false;
  std::vector<std::string> der_chain;
  while (X509* cert = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    // With a null `der`, i2d_X509 allocates the buffer itself, so it is released here with
    // OPENSSL_free, after the bytes are copied.
    const int length = i2d_X509(cert, &der);
    if (length > 0) der_chain.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    X509_free(cert);
  }
  *hashes = net::SpkiHashesOfChain(der_chain);
  return !hashes->empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> list_path, chain_path;
  std::map<std::string, PinEntry> given_pins;
  std::vector<std::string> hosts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--chain" || arg == "--pins") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--chain") {
        chain_path = value;
        continue;
      }
      // The first "=" ends the host, so the "=" padding of the hashes does no harm.
      const size_t equals = value.find('=');
      PinEntry pins;
      if (equals == std::string::npos || equals == 0 || !ReadHashes(value.substr(equals + 1), &pins.spki_hashes)) {
        return Usage("--pins takes HOST=BASE64,... with SHA-256 key hashes");
      }
      const std::string host = value.substr(0, equals);
      // Repeating a host replaces its hashes, but the host is queued again and gets a line each
      // time.
      given_pins[host] = std::move(pins);
      hosts.push_back(host);
    } else if (arg.starts_with("--")) {
      return Usage("unknown option " + arg);
    } else if (!list_path && !chain_path && given_pins.empty() && hosts.empty()) {
      // A bare argument is the list only when it comes before the options and hosts; after --chain
      // or --pins it is taken as a host.
      list_path = arg;
    } else {
      hosts.push_back(arg);
    }
  }
  if (!given_pins.empty() && !chain_path) return Usage("--pins needs --chain");
  if (!list_path && !chain_path) return Usage("no list given");
  if (hosts.empty()) return Usage("no host given");
  List list;
  std::string error;
  if (list_path && !ReadList(*list_path, &list, &error)) {
    // The list's errors name the file (and the line) already.
    std::cerr << error << "\n";
    return 2;
  }
  if (!chain_path) {
    for (const std::string& host : hosts) std::cout << Lookup(list, host) << "\n";
    return 0;
  }
  std::vector<SpkiHash> chain;
  if (!ReadChain(*chain_path, &chain)) {
    std::cerr << "transport_security_check: " << *chain_path << ": no certificate reads\n";
    return 2;
  }
  for (const std::string& host : hosts) {
    const PinEntry* pins = nullptr;
    // Pins from the command line win over the list's for the same spelling of the host.
    if (auto given = given_pins.find(host); given != given_pins.end()) {
      pins = &given->second;
    } else if (std::optional<net::PreloadMatch> match = net::LookupPreloadEntryIn(list.entries, host);
               match && match->has_pins && list.pin_sets.count(match->pin_set_id)) {
      // Offset 0 means the entry is the host itself. Otherwise a parent matched, and its pins
      // apply only if they extend to subdomains. The count() test above keeps operator[] from
      // adding an empty set.
      if (match->host_offset == 0 || match->pkp_include_subdomains) pins = &list.pin_sets[match->pin_set_id];
    }
    if (!pins) {
      std::cout << "no pins\n";
      continue;
    }
    std::string failure;
    std::cout << (net::PinsMatchChain(*pins, chain, &failure) ? "pins ok" : "pins violated") << "\n";
  }
  // Violated pins also end in status 0; the verdict is in the printed line alone.
  return 0;
}
