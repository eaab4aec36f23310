#ifndef SHADER_COMPILER_GLSL_PREPARE_TESTS_PASS_TEST_SUPPORT_H_
#define SHADER_COMPILER_GLSL_PREPARE_TESTS_PASS_TEST_SUPPORT_H_

// The pass-test helpers live beside the pass plumbing now; this name stays for the tests that
// still include it.
#include "shader_compiler/transforms/tests/pass_test_support.h"

#endif  // SHADER_COMPILER_GLSL_PREPARE_TESTS_PASS_TEST_SUPPORT_H_
