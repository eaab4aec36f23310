#include "shader_compiler/wgsl/parser.h"
#include <gtest/gtest.h>
TEST(Parser, Empty) {}
