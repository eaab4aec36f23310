/*
 * Runs scripts against two linked bindings in a live script context and checks what they answer.
 * The fixture installs the linked modules in the context's Node environment, then stores the
 * bindings in the globals util and features, which the later scripts read. State made by one
 * script, such as a top-level const, stays visible to the next script of the same test. A test
 * that ends the process goes under a second suite name.
 */
#include <gtest/gtest.h>
#include <node.h>

#include <string>

#include "runtime/common/engine_util_module.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using test::ScriptTest;

class EngineUtilModuleTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    RegisterCommonModules();
    // The modules are registered before they are installed, and both steps come before the script
    // that asks process._linkedBinding for them.
    InstallLinkedModules(node::GetCurrentEnvironment(context()));
    ASSERT_FALSE(Run("globalThis.util = process._linkedBinding('brontile_common_engine_util');"
                     "globalThis.features = process._linkedBinding('brontile_common_features');")
                     .IsEmpty())
        << last_error();
  }
};

TEST_F(EngineUtilModuleTest, HiddenValues) {
  // Reflect.ownKeys lists symbols as well as strings, so its count of 1 shows that the two hidden
  // values are not reachable as ordinary symbol properties either.
  EXPECT_EQ(RunAs<std::string>("const o = {visible: 1};"
                               "const before = typeof util.getHiddenValue(o, 'a');"
                               "util.setHiddenValue(o, 'a', 'first'); util.setHiddenValue(o, 'b', {n: 2});"
                               "JSON.stringify([before, util.getHiddenValue(o, 'a'), util.getHiddenValue(o, 'b'),"
                               "  Object.getOwnPropertyNames(o), Reflect.ownKeys(o).length, JSON.stringify(o)])"),
            R"(["undefined","first",{"n":2},["visible"],1,"{\"visible\":1}"])");
  // The object o is the const of the previous script. Deleting 'a' must leave 'b' in place.
  EXPECT_EQ(RunAs<std::string>("util.deleteHiddenValue(o, 'a');"
                               "JSON.stringify([typeof util.getHiddenValue(o, 'a'), util.getHiddenValue(o, 'b').n])"),
            R"(["undefined",2])");
  // The key is a private symbol of the isolate, not a property name: another object does not share it.
  EXPECT_EQ(RunAs<std::string>("typeof util.getHiddenValue({}, 'b')"), "undefined");
  // Wrong types in turn: a number as key, a string as object, an object as key, and a number where
  // an object is hashed.
  for (const char* call : {"util.getHiddenValue({}, 7)", "util.getHiddenValue('text', 'a')",
                           "util.setHiddenValue({}, {}, 1)", "util.getObjectHash(3)"})
    EXPECT_NE(RunExpectingError(call), "") << call;
}

TEST_F(EngineUtilModuleTest, EngineFacilitiesAndFeatures) {
  EXPECT_TRUE(RunAs<bool>("const a = {}; util.getObjectHash(a) === util.getObjectHash(a) && "
                          "Number.isInteger(util.getObjectHash(a))"));
  EXPECT_TRUE(RunAs<bool>("util.takeHeapSnapshot() === undefined"));
  EXPECT_TRUE(RunAs<bool>("util.requestGarbageCollectionForTesting() === undefined"));
  EXPECT_TRUE(RunAs<bool>("util.runUntilIdle() === undefined"));
  // Each pair is a feature name's length and what calling it returns, in key order, so adding,
  // removing, reordering or switching a feature means updating this string.
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(Object.keys(features).map((k) => [k.length, features[k]()]))"),
            "[[28,true],[18,true],[29,false],[16,true],[17,true],[16,false],[19,true]]");
  // Name lengths in export order, for example 14 for getHiddenValue, 34 for
  // requestGarbageCollectionForTesting and 12 for runUntilIdle.
  EXPECT_EQ(RunAs<std::string>("Object.keys(util).map((k) => k.length).join()"), "14,14,17,13,16,34,27,12");
}

using EngineUtilModuleDeathTest = EngineUtilModuleTest;

// GoogleTest runs suites whose name ends in DeathTest before the others.
TEST_F(EngineUtilModuleDeathTest, FatalErrorEndsTheProcess) {
  // The threadsafe style starts the test binary again for the dying statement instead of going on
  // in a bare fork, which matters when the process already has engine threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Run("util.triggerFatalErrorForTesting()"), "[Ee]xtension");
}

}  // namespace
}  // namespace runtime
