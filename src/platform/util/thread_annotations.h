// Lock rules the compiler checks: clang's thread-safety attributes under
// names of our own, empty for other compilers.
//
//   VRN_GUARDED_BY(mu)       a member read or written only with mu held
//   VRN_REQUIRES(mu)         a function called only with mu held
//   VRN_EXCLUDES(mu)         a function called only with mu not held
//   VRN_ACQUIRED_BEFORE(mu)  a mutex taken before mu when both are held
//
// The clang build (make fuzz, CC=clang) compiles with -Wthread-safety, so a
// member touched without its lock, or a lock taken in the wrong order, is a
// compile error there. Use them with util/mutex.h: the standard library's
// mutexes carry no such attributes.
//
// Pure macros; no state.
#ifndef VRN_PLATFORM_UTIL_THREAD_ANNOTATIONS_H_
#define VRN_PLATFORM_UTIL_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define VRN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VRN_THREAD_ANNOTATION(x)
#endif

#define VRN_CAPABILITY(name) VRN_THREAD_ANNOTATION(capability(name))
#define VRN_SCOPED_CAPABILITY VRN_THREAD_ANNOTATION(scoped_lockable)
#define VRN_GUARDED_BY(x) VRN_THREAD_ANNOTATION(guarded_by(x))
#define VRN_PT_GUARDED_BY(x) VRN_THREAD_ANNOTATION(pt_guarded_by(x))
#define VRN_ACQUIRED_BEFORE(...) VRN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VRN_ACQUIRED_AFTER(...) VRN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VRN_REQUIRES(...) VRN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VRN_ACQUIRE(...) VRN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VRN_RELEASE(...) VRN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VRN_TRY_ACQUIRE(...) VRN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VRN_EXCLUDES(...) VRN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VRN_ASSERT_CAPABILITY(x) VRN_THREAD_ANNOTATION(assert_capability(x))
#define VRN_NO_THREAD_SAFETY_ANALYSIS VRN_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // VRN_PLATFORM_UTIL_THREAD_ANNOTATIONS_H_
