// The engine payload structs of the media block: tagged values and labelled item sets, typed-token
// targets and small records, frame trees and policies, versioned tree nodes and request records,
// load parameters and endpoint bundles. Payloads are written from the rows (RowWriter) and
// corrupted one word at a time, or built by hand where a count or a depth is the point.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/tests/corruptions.h"
#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {
namespace {

using testing::Check;
using testing::Expect;
using testing::kHighOffset;
using testing::kNone;
using testing::Payload;
using testing::PayloadBuilder;
using testing::Ptr;
using testing::RunCorruptions;
using testing::U32;

class EnginePayloadsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureTestSetUp(); }
};

// The error and field of `validator` over a hand-built payload whose top struct is at 0.
struct Result {
  int32_t error;
  int32_t field;
};
template <typename Validator>
Result Validated(Validator validator, const PayloadBuilder& p, uint32_t endpoints = 0) {
  ValidationContext context(p.data(), p.size(), 0, endpoints);
  const bool ok = validator(p.data(), &context);
  EXPECT_EQ(ok, context.error() == kValidationOk);
  EXPECT_EQ(context.depth, 0);
  return {context.error(), context.error_field()};
}

// A text struct {16, 0; +8 byte array} linked from `field`.
void LinkText(PayloadBuilder& p, size_t field, const char* text) {
  const size_t s = p.Struct(16);
  p.Link(field, s);
  p.Link(s + 8, p.String(text));
}
void LinkEmptyArray(PayloadBuilder& p, size_t field, uint32_t width) { p.Link(field, p.Array(0, width)); }

TEST_F(EnginePayloadsTest, TaggedValuesAndItemSets) {
  RunCorruptions({
      {"tag 5, any data word", "ValidateTaggedValuePairStruct", false,
       {U32("ValidateTaggedValuePairStruct", 12, 5), Ptr("ValidateTaggedValuePairStruct", 16, kHighOffset)},
       kValidationOk, -1},
      {"tag 6", "ValidateTaggedValuePairStruct", false, {U32("ValidateTaggedValuePairStruct", 12, 6)},
       kErrorUnknownUnionTag, -1},
      {"second value null", "ValidateTaggedValuePairStruct", false, {U32("ValidateTaggedValuePairStruct", 24, 0)},
       kErrorUnexpectedNull, 2},
      {"null text-or-list union", "ValidateTextOrTextListStruct", false, {}, kValidationOk, -1},
      {"a text list", "ValidateTextOrTextListStruct", true, {}, kValidationOk, -1},
      {"enum 1 at 24", "ValidateItemSetBindingStruct", false, {U32("ValidateItemSetBindingStruct", 24, 1)},
       kValidationOk, -1},
      {"enum 2 at 24", "ValidateItemSetBindingStruct", false, {U32("ValidateItemSetBindingStruct", 24, 2)},
       kErrorUnknownEnumValue, -1},
      {"no associated interface", "ValidateItemSetBindingStruct", false,
       {U32("ValidateItemSetBindingStruct", 8, kNone)}, kErrorUnexpectedNull, 1},
      {"no associated interface", "ValidateItemSetUpdateStruct", false,
       {U32("ValidateItemSetUpdateStruct", 8, kNone)}, kValidationOk, -1},
      {"no item set", "ValidateItemSetUpdateStruct", false, {Ptr("ValidateItemSetUpdateStruct", 16, 0)},
       kErrorUnexpectedNull, 2},
      {"enum 3 at 32", "ValidateIdListReceiverStruct", false, {U32("ValidateIdListReceiverStruct", 32, 3)},
       kErrorUnknownEnumValue, -1},
      {"no receiver", "ValidateIdListReceiverStruct", false, {U32("ValidateIdListReceiverStruct", 8, kNone)},
       kErrorUnexpectedNull, 1},
      {"every field set", "ValidateLabelledItemSetStruct", true, {}, kValidationOk, -1},
      {"no string pairs", "ValidateOptionalStringPairListStruct", false,
       {Ptr("ValidateOptionalStringPairListStruct", 8, 0)}, kErrorUnexpectedNull, 1},
  });
}

TEST_F(EnginePayloadsTest, ItemMapWithOneKeyMoreThanValuesFailsWith14) {
  for (uint32_t values : {1u, 0u}) {
    SCOPED_TRACE(values);
    PayloadBuilder p;
    const size_t set = p.Struct(56);
    LinkText(p, set + 16, "set");
    const size_t map = p.Struct(24);
    p.Link(set + 40, map);
    const size_t keys = p.Array(1, 8);
    p.Put64(keys + 8, 7);
    p.Link(map + 8, keys);
    const size_t array = p.Array(values, 8);
    p.Link(map + 16, array);
    if (values == 1) {
      const size_t item = p.Struct(56);
      p.Link(array + 8, item);
      LinkText(p, item + 16, "item");
      p.Link(item + 24, p.Struct(24));  // a null text-or-list union
      const size_t sub = p.Struct(24);
      p.Link(item + 48, sub);
      LinkEmptyArray(p, sub + 8, 8);
      LinkEmptyArray(p, sub + 16, 8);
    }
    const Result r = Validated(ValidateLabelledItemSetStruct, p);
    EXPECT_EQ(r.error, values == 1 ? kValidationOk : kErrorMapCountMismatch);
  }
}

TEST_F(EnginePayloadsTest, TypedTokenTargetsAndSmallRecords) {
  RunCorruptions({
      {"3 at 8 and 15 at 12", "ValidateTwoKindsStruct", false,
       {U32("ValidateTwoKindsStruct", 8, 3), U32("ValidateTwoKindsStruct", 12, 15)}, kValidationOk, -1},
      {"4 at 8", "ValidateTwoKindsStruct", false, {U32("ValidateTwoKindsStruct", 8, 4)}, kErrorUnknownEnumValue, -1},
      {"16 at 12", "ValidateTwoKindsStruct", false, {U32("ValidateTwoKindsStruct", 12, 16)},
       kErrorUnknownEnumValue, -1},
      {"24 at 32", "ValidateUrlWithTwoStringsStruct", false, {U32("ValidateUrlWithTwoStringsStruct", 32, 24)},
       kValidationOk, -1},
      {"25 at 32", "ValidateUrlWithTwoStringsStruct", false, {U32("ValidateUrlWithTwoStringsStruct", 32, 25)},
       kErrorUnknownEnumValue, -1},
      {"tag 2", "ValidateTargetedTextStruct", false, {U32("ValidateTargetedTextStruct", 12, 2)},
       kErrorUnknownUnionTag, -1},
      {"null target", "ValidateTargetedTextStruct", false, {U32("ValidateTargetedTextStruct", 8, 0)},
       kErrorUnexpectedNull, 1},
      {"no typed token", "ValidateTokenTextsRequestStruct", false, {}, kValidationOk, -1},
      {"no first text", "ValidateTokenTextsRequestStruct", false, {Ptr("ValidateTokenTextsRequestStruct", 16, 0)},
       kErrorUnexpectedNull, 2},
      {"no second text", "ValidateTokenTextsRequestStruct", false, {Ptr("ValidateTokenTextsRequestStruct", 24, 0)},
       kErrorUnexpectedNull, 3},
      {"8 at 12", "ValidateKindedRecordStruct", false, {U32("ValidateKindedRecordStruct", 12, 8)},
       kErrorUnknownEnumValue, -1},
      {"every field set", "ValidateTargetedSettingsStruct", true, {}, kValidationOk, -1},
      {"every field set", "ValidateStringUnionTripleStruct", true, {}, kValidationOk, -1},
  });
}

// A chain of `levels` frame-tree nodes, each the only child of the one before; the node's
// endpoint pairs take two endpoint indices each.
size_t FrameTreeNode(PayloadBuilder& p, int levels, uint32_t* endpoints) {
  const size_t node = p.Struct(80);
  const size_t typed = p.Struct(16);
  p.Link(node + 8, typed);
  p.Link(typed + 8, p.Struct(24));
  const size_t attributes = p.Struct(72);
  p.Link(node + 40, attributes);
  LinkText(p, attributes + 8, "https://a.test");
  p.Link(attributes + 16, p.String("name"));
  p.Link(attributes + 24, p.String(""));
  LinkEmptyArray(p, attributes + 32, 8);
  const size_t policy = p.Struct(32);
  p.Link(attributes + 48, policy);
  LinkEmptyArray(p, policy + 16, 8);
  const size_t map = p.Struct(24);
  p.Link(policy + 24, map);
  LinkEmptyArray(p, map + 8, 4);
  LinkEmptyArray(p, map + 16, 16);
  LinkEmptyArray(p, attributes + 56, 4);
  const size_t entry = p.Struct(40);
  p.Link(node + 48, entry);
  p.Link(entry + 8, p.String("entry"));
  p.Link(node + 56, p.Struct(24));
  const size_t pair = p.Struct(24);
  p.Link(node + 64, pair);
  p.Put32(pair + 8, (*endpoints)++);
  p.Put32(pair + 12, (*endpoints)++);
  const size_t children = p.Array(levels > 1 ? 1 : 0, 8);
  p.Link(node + 72, children);
  if (levels > 1) p.Link(children + 8, FrameTreeNode(p, levels - 1, endpoints));
  return node;
}

TEST_F(EnginePayloadsTest, FrameTreesNestUpToTheDepthLimit) {
  // A node at depth d reaches its typed token's token at d + 2: 199 nodes (the deepest at depth
  // 198) take the walk to depth 200, one more node to 201.
  for (const auto& [levels, error] : {std::pair{1, kValidationOk}, std::pair{199, kValidationOk},
                                      std::pair{200, kErrorMaxRecursion}}) {
    SCOPED_TRACE(levels);
    PayloadBuilder p;
    uint32_t endpoints = 0;
    FrameTreeNode(p, levels, &endpoints);
    EXPECT_EQ(Validated(ValidateFrameTreeNodeStruct, p, endpoints).error, error);
  }
}

TEST_F(EnginePayloadsTest, FramePoliciesAndTheRecordsBesideThem) {
  RunCorruptions({
      {"null typed-token union", "ValidateFrameNodeStruct", false, {}, kValidationOk, -1},
      {"enum 2 at 32", "ValidateFrameNodeStruct", false, {U32("ValidateFrameNodeStruct", 32, 2)},
       kErrorUnknownEnumValue, -1},
      {"no associated interface", "ValidateEndpointPairStruct", false, {U32("ValidateEndpointPairStruct", 12, kNone)},
       kErrorUnexpectedNull, 2},
      {"no associated receiver", "ValidateEndpointPairStruct", false, {U32("ValidateEndpointPairStruct", 8, kNone)},
       kErrorUnexpectedNull, 1},
      {"no timed record", "ValidateTripleWithTimedStruct", false, {}, kValidationOk, -1},
      {"every field set", "ValidateTripleWithTimedStruct", true, {}, kValidationOk, -1},
      {"no declarations", "ValidateFramePolicyStruct", false, {Ptr("ValidateFramePolicyStruct", 16, 0)},
       kErrorUnexpectedNull, 2},
      {"every field set", "ValidateTaggedSettingsBindingStruct", true, {}, kValidationOk, -1},
      {"every field set", "ValidatePolicyFlagsStruct", true, {}, kValidationOk, -1},
      {"3 at 12 of the inner record", "ValidatePolicyFlagsStruct", false, {U32("ValidatePolicyFlagsStruct.8", 12, 3)},
       kErrorUnknownEnumValue, -1},
  });
}

// A frame policy without declarations whose map has two keys and `values` values.
PayloadBuilder PolicyWithMap(uint32_t values) {
  PayloadBuilder p;
  const size_t policy = p.Struct(32);
  LinkEmptyArray(p, policy + 16, 8);
  const size_t map = p.Struct(24);
  p.Link(policy + 24, map);
  p.Link(map + 8, p.Array(2, 4));
  const size_t array = p.Array(values, 16);
  for (uint32_t i = 0; i < values; ++i) p.Union(array + 8 + i * 16, i % 3, 1);
  p.Link(map + 16, array);
  return p;
}

TEST_F(EnginePayloadsTest, PolicyMapOfTwoKeysAndThreeValuesFailsWith14) {
  for (uint32_t values : {2u, 3u}) {
    SCOPED_TRACE(values);
    EXPECT_EQ(Validated(ValidateFramePolicyStruct, PolicyWithMap(values)).error,
              values == 2 ? kValidationOk : kErrorMapCountMismatch);
  }
}

// A tree node of `version` (its size from the version table) in a 144-byte block, with every
// optional field null; `at_136` goes into the word at 136, inside the struct from version 6 on.
PayloadBuilder TreeNode(uint32_t version, uint64_t at_104, uint64_t at_136, bool children = true) {
  static constexpr uint32_t kSizes[] = {96, 96, 104, 120, 128, 136, 144};
  PayloadBuilder p;
  const size_t node = p.Allocate(144);
  p.Put32(node, kSizes[version]);
  p.Put32(node + 4, version);
  p.Put64(node + 104, at_104);
  p.Put64(node + 136, at_136);
  LinkEmptyArray(p, node + 40, 8);
  p.Link(node + 80, p.Struct(32));
  if (children) LinkEmptyArray(p, node + 88, 8);
  return p;
}

TEST_F(EnginePayloadsTest, TreeNodesCheckTheFieldsOfTheirVersion) {
  struct Case {
    const char* what;
    uint32_t version;
    uint64_t at_104;
    uint64_t at_136;
    bool children;
    int32_t error;
    int32_t field;
  };
  for (const Case& c : {
           Case{"version 1 ignores bytes from 96", 1, kHighOffset, kHighOffset, true, kValidationOk, -1},
           Case{"version 3, null pointers", 3, 0, kHighOffset, true, kValidationOk, -1},
           Case{"version 3, bad pointer at 104", 3, kHighOffset, 0, true, kErrorIllegalPointer, -1},
           Case{"version 5, bad word past the struct", 5, 0, kHighOffset, true, kValidationOk, -1},
           Case{"version 6, bad pointer at 136", 6, 0, kHighOffset, true, kErrorIllegalPointer, -1},
           Case{"no child list", 6, 0, 0, false, kErrorUnexpectedNull, 12},
       }) {
    SCOPED_TRACE(c.what);
    const Result r = Validated(ValidateTreeNodeStruct, TreeNode(c.version, c.at_104, c.at_136, c.children));
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.field, c.field);
  }
  RunCorruptions({
      {"version 0 extent", "ValidateNodeExtentStruct", false, {}, kValidationOk, -1},
      {"every field set", "ValidateTreeSnapshotStruct", true, {}, kValidationOk, -1},
      {"null union", "ValidateRequestCoreStruct", false, {U32("ValidateRequestCoreStruct", 8, 0)},
       kErrorUnexpectedNull, 1},
      {"no origin", "ValidateRequestCoreStruct", false, {}, kValidationOk, -1},
      {"every field set", "ValidateRequestDescriptorStruct", true, {}, kValidationOk, -1},
      {"no request core", "ValidateRequestDescriptorStruct", false, {Ptr("ValidateRequestDescriptorStruct", 8, 0)},
       kErrorUnexpectedNull, 1},
  });
}

TEST_F(EnginePayloadsTest, LoadParametersAndEndpointBundles) {
  const char* kParams = "ValidateLoadParamsStruct";
  std::vector<testing::Corruption> cases = {
      {"only what must be set", kParams, false, {}, kValidationOk, -1},
      {"null at 16", kParams, false, {Ptr(kParams, 16, 0)}, kErrorUnexpectedNull, 2},
      {"null at 288", kParams, false, {Ptr(kParams, 288, 0)}, kErrorUnexpectedNull, 52},
      {"3 at 116", kParams, false, {U32(kParams, 116, 3)}, kErrorUnknownEnumValue, -1},
      {"34 at 32", "ValidateTokenUrlsRecordStruct", false, {U32("ValidateTokenUrlsRecordStruct", 32, 34)},
       kValidationOk, -1},
      {"35 at 32", "ValidateTokenUrlsRecordStruct", false, {U32("ValidateTokenUrlsRecordStruct", 32, 35)},
       kErrorUnknownEnumValue, -1},
      {"4738", "ValidateSparseKindStruct", false, {U32("ValidateSparseKindStruct", 8, 4738)}, kValidationOk, -1},
      {"100, not defined", "ValidateSparseKindStruct", false, {U32("ValidateSparseKindStruct", 8, 100)},
       kErrorUnknownEnumValue, -1},
      {"4739", "ValidateSparseKindStruct", false, {U32("ValidateSparseKindStruct", 8, 4739)},
       kErrorUnknownEnumValue, -1},
      {"enum 6 before the endpoints", "ValidateUrlEndpointStruct", false,
       {U32("ValidateUrlEndpointStruct", 16, 6), U32("ValidateUrlEndpointStruct", 20, kNone),
        U32("ValidateUrlEndpointStruct", 32, kNone)},
       kErrorUnknownEnumValue, -1},
      {"no associated interface before the receiver", "ValidateUrlEndpointStruct", false,
       {U32("ValidateUrlEndpointStruct", 20, kNone), U32("ValidateUrlEndpointStruct", 32, kNone)},
       kErrorUnexpectedNull, 4},
      {"no interface", "ValidateInterfaceOfferStruct", false, {U32("ValidateInterfaceOfferStruct", 24, kNone)},
       kErrorUnexpectedNull, 4},
      {"every field set", "ValidateEndpointBundleHolderStruct", true, {}, kValidationOk, -1},
      {"every field set", "ValidateLoadRequestStruct", true, {}, kValidationOk, -1},
      {"8 at 44", "ValidateLoadRequestStruct", false, {U32("ValidateLoadRequestStruct", 44, 8)},
       kErrorUnknownEnumValue, -1},
  };
  // Every nullable pointer of the load parameters may be null.
  for (size_t at : {8, 176, 232, 240, 256, 264, 272, 280, 296})
    cases.push_back({"every field set but one", kParams, true, {Ptr(kParams, at, 0)}, kValidationOk, -1});
  RunCorruptions(cases);
}

TEST_F(EnginePayloadsTest, StringToBoolMapNeedsABitForEveryKey) {
  const ArrayValidateParams params = {0, 0, &StringArrayParams, nullptr, nullptr};
  for (const auto& [bytes, error] : {std::pair{10u, kValidationOk}, std::pair{9u, kErrorArrayHeader}}) {
    SCOPED_TRACE(bytes);
    PayloadBuilder p;
    const size_t map = p.Struct(24);
    const size_t keys = p.Array(9, 8);
    p.Link(map + 8, keys);
    for (uint32_t i = 0; i < 9; ++i) p.Link(keys + 8 + i * 8, p.String("k" + std::to_string(i)));
    const size_t values = p.Allocate(bytes);
    p.Put32(values, bytes);
    p.Put32(values + 4, 9);
    p.Link(map + 16, values);
    ValidationContext context(p.data(), p.size());
    EXPECT_EQ(ValidateStringToBoolMap(p.data(), &context, &params), error == kValidationOk);
    EXPECT_EQ(context.error(), error);
  }
}


// The outside-corpus payloads (<name>.<validator>.e<code>, for ValidationTest.OutsideCorpus) into
// BRONTILE_WRITE_CORPUS: the cases above that need no handles or endpoints in the message.
void WriteBytes(const std::string& name, const void* data, size_t size) {
  const char* dir = std::getenv("BRONTILE_WRITE_CORPUS");
  ASSERT_TRUE(dir) << "BRONTILE_WRITE_CORPUS is not set";
  FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

TEST_F(EnginePayloadsTest, DISABLED_WriteCorpus) {
  struct FromRow {
    const char* file;
    const char* validator;
    bool fill;
    std::vector<testing::Word> words;
  };
  const char* kParams = "ValidateLoadParamsStruct";
  const std::vector<FromRow> rows = {
      {"tagged-pair-tag-5", "ValidateTaggedValuePairStruct", false, {U32("ValidateTaggedValuePairStruct", 12, 5)}},
      {"tagged-pair-tag-6", "ValidateTaggedValuePairStruct", false, {U32("ValidateTaggedValuePairStruct", 12, 6)}},
      {"tagged-pair-second-null", "ValidateTaggedValuePairStruct", false, {U32("ValidateTaggedValuePairStruct", 24, 0)}},
      {"text-or-list-null", "ValidateTextOrTextListStruct", false, {}},
      {"item-set-binding-no-interface", "ValidateItemSetBindingStruct", false,
       {U32("ValidateItemSetBindingStruct", 8, kNone)}},
      {"item-set-update-no-interface", "ValidateItemSetUpdateStruct", false, {U32("ValidateItemSetUpdateStruct", 8, kNone)}},
      {"load-params", kParams, false, {}},
      {"load-params-null-16", kParams, false, {Ptr(kParams, 16, 0)}},
      {"load-params-null-288", kParams, false, {Ptr(kParams, 288, 0)}},
      {"token-urls-34", "ValidateTokenUrlsRecordStruct", false, {U32("ValidateTokenUrlsRecordStruct", 32, 34)}},
      {"token-urls-35", "ValidateTokenUrlsRecordStruct", false, {U32("ValidateTokenUrlsRecordStruct", 32, 35)}},
      {"sparse-kind-4739", "ValidateSparseKindStruct", false, {U32("ValidateSparseKindStruct", 8, 4739)}},
      {"url-endpoint-enum-6", "ValidateUrlEndpointStruct", false,
       {U32("ValidateUrlEndpointStruct", 16, 6), U32("ValidateUrlEndpointStruct", 20, kNone),
        U32("ValidateUrlEndpointStruct", 32, kNone)}},
      {"two-kinds-4", "ValidateTwoKindsStruct", false, {U32("ValidateTwoKindsStruct", 8, 4)}},
      {"targeted-text-tag-2", "ValidateTargetedTextStruct", false, {U32("ValidateTargetedTextStruct", 12, 2)}},
      {"request-core-null-union", "ValidateRequestCoreStruct", false, {U32("ValidateRequestCoreStruct", 8, 0)}},
  };
  for (const FromRow& row : rows) {
    Payload w(row.validator, row.fill);
    ASSERT_GE(w.at, 0) << row.validator;
    testing::Apply(w, row.words);
    const testing::Outcome o = Check(row.validator, w);
    WriteBytes(std::string(row.file) + "." + row.validator + ".e" + std::to_string(o.error), w.p.data(), w.p.size());
  }
  struct ByHand {
    const char* file;
    const char* validator;
    PayloadBuilder payload;
  };
  std::vector<ByHand> hand;
  for (uint32_t version : {1u, 6u}) {
    hand.push_back({version == 1 ? "tree-node-v1-past-96" : "tree-node-v6-bad-136", "ValidateTreeNodeStruct",
                    TreeNode(version, kHighOffset, kHighOffset)});
  }
  hand.push_back({"tree-node-v5-past-136", "ValidateTreeNodeStruct", TreeNode(5, 0, kHighOffset)});
  hand.push_back({"tree-node-no-children", "ValidateTreeNodeStruct", TreeNode(6, 0, 0, false)});
  for (uint32_t values : {2u, 3u})
    hand.push_back({values == 2 ? "policy-map-2-2" : "policy-map-2-3", "ValidateFramePolicyStruct", PolicyWithMap(values)});
  {
    PayloadBuilder p;
    const size_t params = p.Struct(16);
    const size_t table = p.Struct(32);
    p.Link(params + 8, table);
    const size_t map = p.Struct(24);
    p.Link(table + 24, map);
    p.Link(map + 8, p.Array(2, 8));
    p.Link(map + 16, p.Array(1, 8));
    hand.push_back({"value-table-2-keys-1-value", "ValidatePushValueTableParams", p});
  }
  for (const ByHand& h : hand) {
    const Result r = Validated(FindValidator(h.validator), h.payload);
    WriteBytes(std::string(h.file) + "." + h.validator + ".e" + std::to_string(r.error), h.payload.data(),
               h.payload.size());
  }
}

}  // namespace
}  // namespace ipc::bindings
