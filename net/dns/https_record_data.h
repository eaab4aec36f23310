// Data of HTTPS service-binding records (type 65): the alias form (priority 0) and the service form.
#ifndef BRONTILE_NET_DNS_HTTPS_RECORD_DATA_H_
#define BRONTILE_NET_DNS_HTTPS_RECORD_DATA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "net/base/ip_address.h"
#include "net/dns/record_data.h"

namespace net::dns {

class HttpsAliasRecordData;
class HttpsServiceRecordData;

class HttpsRecordData : public RecordData {
 public:
  static constexpr uint16_t kType = 65;

  // Reads the priority: 0 gives the alias form, anything else the service form.
  static std::unique_ptr<HttpsRecordData> Create(std::span<const uint8_t> data);

  uint16_t Type() const override { return kType; }
  virtual bool IsAlias() const = 0;
  const HttpsAliasRecordData* AsAlias() const;
  const HttpsServiceRecordData* AsService() const;
};

class HttpsAliasRecordData final : public HttpsRecordData {
 public:
  explicit HttpsAliasRecordData(std::string alias_name) : alias_name_(std::move(alias_name)) {}
  static std::unique_ptr<HttpsAliasRecordData> Parse(std::span<const uint8_t> data);

  bool IsEqual(const RecordData& other) const override;
  bool IsAlias() const override { return true; }
  const std::string& alias_name() const { return alias_name_; }

 private:
  std::string alias_name_;
};

class HttpsServiceRecordData final : public HttpsRecordData {
 public:
  HttpsServiceRecordData(uint16_t priority, std::string service_name, std::set<uint16_t> mandatory_keys,
                         std::vector<std::string> alpn_ids, bool default_alpn, std::optional<uint16_t> port,
                         std::vector<IPAddress> ipv4_hint, std::string ech_config, std::vector<IPAddress> ipv6_hint,
                         std::map<uint16_t, std::string> unparsed_params);
  static std::unique_ptr<HttpsServiceRecordData> Parse(std::span<const uint8_t> data);

  // Equality ignores the uninterpreted parameters (keys 7 and above).
  bool IsEqual(const RecordData& other) const override;
  bool IsAlias() const override { return false; }

  // Whether a client that interprets keys 0 to 6 can use this record: every mandatory key must be
  // one of them.
  bool IsCompatible() const;

  uint16_t priority() const { return priority_; }
  const std::string& service_name() const { return service_name_; }
  const std::set<uint16_t>& mandatory_keys() const { return mandatory_keys_; }
  const std::vector<std::string>& alpn_ids() const { return alpn_ids_; }
  bool default_alpn() const { return default_alpn_; }
  const std::optional<uint16_t>& port() const { return port_; }
  const std::vector<IPAddress>& ipv4_hint() const { return ipv4_hint_; }
  const std::string& ech_config() const { return ech_config_; }
  const std::vector<IPAddress>& ipv6_hint() const { return ipv6_hint_; }
  const std::map<uint16_t, std::string>& unparsed_params() const { return unparsed_params_; }

 private:
  uint16_t priority_;
  std::string service_name_;
  std::set<uint16_t> mandatory_keys_;
  std::vector<std::string> alpn_ids_;
  bool default_alpn_;
  std::optional<uint16_t> port_;
  std::vector<IPAddress> ipv4_hint_;
  std::string ech_config_;
  std::vector<IPAddress> ipv6_hint_;
  std::map<uint16_t, std::string> unparsed_params_;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_HTTPS_RECORD_DATA_H_
