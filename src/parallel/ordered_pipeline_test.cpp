#include "parallel/ordered_pipeline.h"

#include <gtest/gtest.h>
