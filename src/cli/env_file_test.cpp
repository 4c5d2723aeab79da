// Tests for the environment file loader.
#include "cli/env_file.h"

#include <gtest/gtest.h>
