/*
 * Turns a response's write header into typed operations and passes them to an observer while the
 * request waits. `ParseWriteOperations` reads the value as a structured list and maps names
 * through two small tables. The handler ties this to a request: it announces eligibility in the
 * request header, recomputes it after a redirect, and on a response strips the write header before
 * deciding whether to act on it. The observer's completion closure reaches back through a weak
 * reference, so it may outlive the handler.
 */
#include "net/attribution/write_operations.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "net/base/origin.h"
#include "net/http/structured_fields.h"

namespace net {
namespace {

namespace sh = structured_headers;

struct OperationName {
  const char* name;
  WriteOperationType type;
};
constexpr OperationName kOperationNames[] = {
    {"set", WriteOperationType::kSet},
    {"append", WriteOperationType::kAppend},
    {"delete", WriteOperationType::kDelete},
    {"clear", WriteOperationType::kClear},
};

struct ParameterName {
  const char* name;
  WriteParameterKind kind;
};
constexpr ParameterName kParameterNames[] = {
    {"key", WriteParameterKind::kKey},
    {"value", WriteParameterKind::kValue},
    {"ignore_if_present", WriteParameterKind::kCondition},
};

// Only A to Z change, independent of the locale; bytes outside ASCII pass through as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text of a string, token or byte sequence; nothing for other items.
std::optional<std::string> ItemText(const sh::Item& item) {
  if (const auto* text = std::get_if<std::string>(&item.value)) return *text;
  if (const auto* token = std::get_if<sh::Token>(&item.value)) return token->text;
  if (const auto* bytes = std::get_if<sh::ByteSequence>(&item.value)) return bytes->bytes;
  return std::nullopt;
}

}  // namespace

std::optional<WriteOperationType> LookUpWriteOperation(std::string_view name) {
  const std::string lower = Lower(name);
  for (const OperationName& entry : kOperationNames)
    if (lower == entry.name) return entry.type;
  return std::nullopt;
}

std::optional<WriteParameterKind> LookUpWriteParameter(std::string_view name) {
  const std::string lower = Lower(name);
  for (const ParameterName& entry : kParameterNames)
    if (lower == entry.name) return entry.kind;
  return std::nullopt;
}

std::optional<std::vector<WriteOperation>> ParseWriteOperations(std::string_view header_value) {
  std::optional<sh::ParsedList> list = sh::ParseList(header_value);
  if (!list) return std::nullopt;
  std::vector<WriteOperation> operations;
  for (const sh::ListMember& member : *list) {
    // A member must be a single item: `(set)` is an inner list and is passed over even though it
    // holds a known name.
    if (member.inner_list || member.items.size() != 1) continue;
    std::optional<std::string> name = ItemText(member.items[0].item);
    if (!name) continue;
    std::optional<WriteOperationType> type = LookUpWriteOperation(*name);
    if (!type) continue;
    WriteOperation operation;
    operation.type = *type;
    for (const auto& [key, value] : member.items[0].params) {
      std::optional<WriteParameterKind> kind = LookUpWriteParameter(key);
      if (!kind) continue;
      if (*kind == WriteParameterKind::kCondition) {
        // A value of another kind leaves the condition as it was, so `ignore_if_present="yes"`
        // still reads as absent rather than as true.
        if (const bool* flag = std::get_if<bool>(&value.value))
          operation.condition = *flag ? WriteCondition::kTrue : WriteCondition::kFalse;
        continue;
      }
      std::optional<std::string> text = ItemText(value);
      // A number such as `key=5` leaves the field unset, but the operation itself is kept.
      if (!text) continue;
      (*kind == WriteParameterKind::kKey ? operation.key : operation.value) = std::move(*text);
    }
    // An operation is passed on with whatever fields it got: a bare `append` has neither key nor
    // value, so the receiver has to expect unset fields.
    operations.push_back(std::move(operation));
  }
  return operations;
}

WriteHeaderHandler::WriteHeaderHandler(bool eligible, WriteOperationObserver* observer)
    : eligible_(eligible), observer_(observer) {}

WriteHeaderHandler::~WriteHeaderHandler() = default;

void WriteHeaderHandler::AddRequestHeader(RequestHeaderList* headers) {
  if (eligible_ && observer_) SetRequestHeader(headers, kWriteEligibleHeader, kWriteEligibleValue);
}

bool WriteHeaderHandler::RequestHeaderIsTrue(const RequestHeaderList& headers) {
  const std::string* value = FindRequestHeader(headers, kWriteEligibleHeader);
  if (!value) return false;
  std::optional<sh::ParameterizedMember> item = sh::ParseItem(*value);
  if (item) {
    if (const bool* flag = std::get_if<bool>(&item->item.value); flag && *flag) return true;
  }
  LOG(ERROR) << "The request header " << kWriteEligibleHeader << " is not a structured true: " << *value;
  return false;
}

void WriteHeaderHandler::UpdateEligibilityOnRedirect(bool browser_eligible,
                                                     const std::vector<std::string>& removed_headers,
                                                     RequestHeaderList* new_headers) {
  const bool removed =
      std::find(removed_headers.begin(), removed_headers.end(), kWriteEligibleHeader) != removed_headers.end();
  eligible_ = browser_eligible && !removed;
  // Drops the carried copy first, since `AddRequestHeader` does nothing for an ineligible request
  // and would leave the old header in place.
  RemoveRequestHeader(new_headers, kWriteEligibleHeader);
  AddRequestHeader(new_headers);
}

bool WriteHeaderHandler::ProcessResponse(HttpResponseHead* response, const std::string& url,
                                         base::OnceClosure resume) {
  const std::string* found = response ? response->FindHeader(kWriteOperationsHeader) : nullptr;
  if (!found) return false;
  // Copied because `found` points into the response, and the next line removes the header it
  // refers to.
  const std::string value = *found;
  RemoveResponseHeader(response, kWriteOperationsHeader);
  // Comes after the removal, so the header is stripped from ineligible and unobserved responses
  // too.
  if (!eligible_ || !observer_) return false;
  std::optional<std::vector<WriteOperation>> operations = ParseWriteOperations(value);
  // An empty list returns false at once, as the observer is not called and nothing would run
  // `resume`.
  if (!operations || operations->empty()) return false;
  observer_->OnWriteOperations(Origin::Create(url).Serialize(), std::move(*operations),
                               base::BindOnce(
                                   [](base::WeakReference<WriteHeaderHandler> handler, base::OnceClosure next) {
                                     // Once the handler is gone the closure does nothing, and
                                     // `resume` is dropped with it unrun.
                                     if (handler) std::move(next).Run();
                                   },
                                   weak_factory_.GetWeakReference(), std::move(resume)));
  return true;
}

}  // namespace net
