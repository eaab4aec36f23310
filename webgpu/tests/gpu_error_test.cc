#include "webgpu/core/gpu_error.h"

#include <gtest/gtest.h>
