/*
 * Holds one empty test, which passes once the binary runs.
 */
#include <gtest/gtest.h>
TEST(Views, Builds) {}
