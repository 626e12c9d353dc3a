// Clang's thread safety annotations (-Wthread-safety): which lock guards
// which member, and which functions need it held. Empty for other
// compilers.
#ifndef ZPL_PRINTER_APP_SERVER_THREAD_SAFETY_H
#define ZPL_PRINTER_APP_SERVER_THREAD_SAFETY_H

#if defined(__clang__)
// The argument becomes the attribute's text: GUARDED_BY(m) on a member turns into
// __attribute__((guarded_by(m))), and the analysis warns where that member is used without m held.
#define ZPL_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The arguments vanish here before the compiler sees them, so a wrong lock name in an annotation
// shows up only in a Clang build.
#define ZPL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZPL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZPL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZPL_THREAD_ANNOTATION(guarded_by(x))
// Covers what a pointer points to; the pointer itself needs GUARDED_BY.
#define PT_GUARDED_BY(x) ZPL_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZPL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZPL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller holds the lock before the call and still holds it afterwards, where ACQUIRE and
// RELEASE change what is held.
#define REQUIRES(...) ZPL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZPL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZPL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZPL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZPL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZPL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZPL_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken, as in TRY_ACQUIRE(true).
#define TRY_ACQUIRE(...) ZPL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) ZPL_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ZPL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZPL_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) ZPL_THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) ZPL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZPL_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // ZPL_PRINTER_APP_SERVER_THREAD_SAFETY_H
