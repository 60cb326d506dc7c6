// Asking for a cache line that this thread is about to change, ahead of time.
//
// A line that another processor changed or read last sits in that processor's
// cache, and the first store to it waits for that copy to be taken away (a
// load first fetches it shared, and the store then waits a second time). Asked
// for now with intent to write, the line comes once, exclusive, while the
// caller goes on with other work. A hint only: it never faults and changes
// nothing that a program can see.
#ifndef VRN_PLATFORM_BASE_PREFETCH_H_
#define VRN_PLATFORM_BASE_PREFETCH_H_

namespace os2::detail {

inline void prefetchForWrite(const void* p) {
#if defined(__x86_64__)
  // A plain prefetch fetches the line shared; without -mprfchw the compiler's
  // write prefetch is one.
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_PREFETCH_H_
