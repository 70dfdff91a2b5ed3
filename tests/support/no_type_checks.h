// The library is built without run-time type information, which the sanitizer's dynamic type
// checks need for every polymorphic class. A test file that works with the library's movie objects
// or tracks includes this header first, before any library header, and ends with
// QB_TEST_WITHOUT_TYPE_CHECKS_END, so that no code in between asks for that information.
#ifndef QB_TESTS_SUPPORT_NO_TYPE_CHECKS_H
#define QB_TESTS_SUPPORT_NO_TYPE_CHECKS_H

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("vptr"))), apply_to = function)
#define QB_TEST_WITHOUT_TYPE_CHECKS_END _Pragma("clang attribute pop")
#else
#define QB_TEST_WITHOUT_TYPE_CHECKS_END
#endif

#endif  // QB_TESTS_SUPPORT_NO_TYPE_CHECKS_H
