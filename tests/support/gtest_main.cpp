// The main() of every GoogleTest program. A test that skips (no root, no
// tool, not the network it needs) fails the run unless the caller asked for
// a partial run: otherwise a run that tested nothing would pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    const int skipped = testing::UnitTest::GetInstance()->skipped_test_count();
    const char *partial = std::getenv("LOCATOR_PARTIAL_TESTS");
    if (rc == 0 && skipped > 0 && !(partial && std::strcmp(partial, "1") == 0)) {
        fprintf(stderr,
                "FAILED: %d test%s skipped (see above); a full run needs root and every tool "
                "(sudo scripts/test); LOCATOR_PARTIAL_TESTS=1 allows a partial run\n",
                skipped, skipped == 1 ? "" : "s");
        rc = 1;
    }
    return rc;
}
