// QB_ASSERT guards internal invariants in debug builds; it is never used to check input.
#ifndef QB_COMMON_QB_ASSERT_H
#define QB_COMMON_QB_ASSERT_H

#include <assert.h>

#ifdef NDEBUG
#define QB_ASSERT(condition) ((void)0)
#else
#define QB_ASSERT(condition) assert(condition)
#endif

#endif  // QB_COMMON_QB_ASSERT_H
