// The GPU information record as the application's dictionary.
#include <gtest/gtest.h>

#include <cmath>

#include "gpu/config/gpu_info.h"
#include "runtime/api/gpu_info_requests.h"

namespace runtime {
namespace {

// Fills a record by hand, converts it to a dictionary value and checks the result without starting
// the program. The same record is converted a second time after its interval is changed, so both
// the endless and the finite case are covered.
TEST(GpuInfoDictionaryTest, DevicesAreOneListEmptyTextsAreLeftOutAndEndlessIntervalsAreInfinite) {
  gpu::GpuInfoRecord record;
  gpu::InitGpuInfoRecord(&record);
  record.primary_device.device_id = 1;
  record.primary_device.vendor_text = "primary";
  // With the primary device as 1, ids 2 and 3 make each id its list index plus one, which the loop
  // below uses to check that the primary comes first.
  for (uint32_t id : {2u, 3u}) {
    gpu::GpuDeviceRecord device;
    device.device_id = id;
    record.other_devices.push_back(device);
  }
  record.platform_text_2 = "text";
  record.elapsed_time = base::TimeDelta::Max();
  const VariantValue root(GpuInfoRecordToDictionary(record));
  // A reference into root, so root must outlive it.
  const VariantValue::Dict& dictionary = root.GetDict();

  const VariantValue* devices = root.Find(GpuInfoDictionaryBuilder::kDeviceSection);
  ASSERT_TRUE(devices && devices->is_list());
  ASSERT_EQ(devices->GetList().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const VariantValue* id = devices->GetList()[i].Find("device_id");
    ASSERT_TRUE(id && id->is_int());
    EXPECT_EQ(id->GetInt(), i + 1);
  }
  EXPECT_TRUE(devices->GetList()[0].Find("vendor_text"));
  // Device 2 was given no vendor text, so the key itself is absent, not present with an empty
  // value.
  EXPECT_FALSE(devices->GetList()[1].Find("vendor_text"));
  EXPECT_FALSE(dictionary.contains("platform_text_1"));
  ASSERT_TRUE(dictionary.contains("platform_text_2"));

  const VariantValue* extra = root.Find(GpuInfoDictionaryBuilder::kExtraSection);
  ASSERT_TRUE(extra && extra->is_dict());
  const VariantValue* elapsed = extra->Find("elapsed_time");
  ASSERT_TRUE(elapsed && elapsed->is_double());
  EXPECT_TRUE(std::isinf(elapsed->GetDouble()) && elapsed->GetDouble() > 0);
  EXPECT_TRUE(extra->Find(GpuInfoDictionaryBuilder::kSupportSection));

  // A finite interval is its seconds.
  record.elapsed_time = base::TimeDelta::FromMilliseconds(1500);
  const VariantValue finite(GpuInfoRecordToDictionary(record));
  // 1500 ms becomes 1.5, so the fraction is kept.
  EXPECT_EQ(finite.Find(GpuInfoDictionaryBuilder::kExtraSection)->Find("elapsed_time")->GetDouble(), 1.5);
}

}  // namespace
}  // namespace runtime
