#pragma once

#include <gtest/gtest.h>

// Tests that read ../shared (corpora, CIE tables) skip when it is missing on a developer's machine; with
// TAVRIN_REQUIRE_SHARED (CI) a missing file fails the test instead.
#if TAVRIN_REQUIRE_SHARED
#define TAVRIN_SKIP_WITHOUT_SHARED(what) GTEST_FAIL() << "shared data missing: " << what
#else
#define TAVRIN_SKIP_WITHOUT_SHARED(what) GTEST_SKIP() << "shared data missing: " << what
#endif
