/* Symbol visibility of libvrnuser.
 *
 * The library is built with hidden visibility; only what is marked VRN_EXPORT
 * is part of its dynamic interface: the REXX entries, the VRN_ C API, the
 * record store and foundation classes, and the desktop model that tools and
 * tests install. Written in C89, since vrn.h, which includes it, is. */
#ifndef VRNUSER_EXPORT_H_
#define VRNUSER_EXPORT_H_

#if defined(__GNUC__)
#define VRN_EXPORT __attribute__((visibility("default")))
#else
#define VRN_EXPORT
#endif

#endif /* VRNUSER_EXPORT_H_ */
