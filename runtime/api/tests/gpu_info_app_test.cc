// GPU information in a real application: complete requests made before the collection ends
// resolve equal, a later one without a new collection, and empty strings are left out.
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// Asks for complete information twice at once and a third time after both have resolved, then for
// the basic kind, while counting the update and done events. Everything is printed as one line
// that the test matches as a whole. The walk gathers string values at any depth, but not keys, to
// look for empty ones.
constexpr char kGpuInfoMain[] = R"JS(
const { app } = require('brontile');
let updates = 0, done = [];
app.on('gpu-info-update', () => { updates++; });
app.on('gpu-collection-done', (event, complete) => { done.push(complete); });
app.whenReady().then(async () => {
  const [first, second] = await Promise.all([app.getGPUInfo('complete'), app.getGPUInfo('complete')]);
  const later = await app.getGPUInfo('complete');
  const basic = await app.getGPUInfo('basic');
  const texts = [];
  const walk = (value) => { if (typeof value === 'string') texts.push(value); else if (value && typeof value === 'object') Object.values(value).forEach(walk); };
  walk(first);
  console.log('report ' + [
    'equal ' + (JSON.stringify(first) === JSON.stringify(second)),
    'later ' + (JSON.stringify(later) === JSON.stringify(first)),
    'updates ' + updates + ' ' + JSON.stringify(done),
    'devices ' + Array.isArray(first.gpuDevice) + ' ' + Array.isArray(basic.gpuDevice),
    'empty ' + texts.includes(''),
  ].join('|'));
  app.exit(0);
});
)JS";

TEST(GpuInfoAppTest, CompleteRequestsShareOneCollection) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run = testing::RunAppScript(temp.GetPath(), kGpuInfoMain);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Four requests lead to "updates 1 [true]": one update, and one finished collection that
  // reported itself complete. Equality is checked on JSON text, so the order of keys must agree
  // too.
  EXPECT_NE(run.out.find("report equal true|later true|updates 1 [true]|devices true true|empty false"),
            std::string::npos)
      << run.out << run.err;
}

}  // namespace
}  // namespace runtime
