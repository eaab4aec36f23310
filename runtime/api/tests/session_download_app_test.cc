// Where downloads of a real application go.
#include <gtest/gtest.h>
