/* Parameter records and event notification: the C interface of VRNUSER.
 *
 * An application describes an event as a list of named values, packs the
 * list into one contiguous record and hands the record to the guidance engine
 * through the engine's shared segment "\SHAREMEM\RECOGDLL".
 *
 * Record layout (a format shared with the engine; no padding; every length
 * is an unsigned 16-bit little-endian word that may start at an odd offset,
 * and every length counts its own two bytes):
 *
 *   _VRNParms    offset 0  totalLen  2 + the sum of the pairs' pairLen
 *                offset 2  the pairs, back to back, in list order
 *
 *   one pair     offset 0      pairLen   name length + data length + 7
 *                offset 2      nameLen   name length + 3
 *                offset 4      the name's bytes and one zero byte
 *                offset n + 5  dataLen   data length + 2
 *                offset n + 7  the data bytes, exactly as given (not
 *                              terminated; may hold zero bytes)
 *
 *   _VRNParmPair one build node: a pointer to the next node, then one pair.
 *
 * Both types are opaque here: applications build, look up and free records
 * only through the entries below, and may read a record's bytes (its first
 * word is its length).
 *
 * Ownership: nodes and records are allocated with the global C++ operator
 * new and freed with the global operator delete, so either side may free
 * them. A list belongs to the caller from its first VRN_BuildPair until it is
 * passed to VRN_BuildParms, which frees every node. A record belongs to the
 * caller until VRN_DeleteParms, VRN_NotifyDel0 or VRN_NotifyDel3 frees it.
 * Lookup results point into the record and live as long as the record.
 *
 * Limits: a pair holds at most 65535 bytes (name length + data length at
 * most 65528), a record at most 65535 (its pairs at most 65533). A pair that
 * does not fit is refused: VRN_BuildPair returns the list unchanged. A list
 * whose pairs do not fit one record is refused: VRN_BuildParms frees the
 * nodes and returns null. The same happens when memory runs out. No length
 * word is ever written with a wrong value.
 *
 * Lookups walk a record only as far as its structure holds: a record that
 * was not built by these entries (a null record, a pair of length 0 or one
 * longer than what remains) ends the walk, and the lookup reports not found.
 *
 * Notification results: 0 written and the engine woken; -2 the engine does
 * not accept notifications (enable bit clear, or a user area too small to
 * carry it), its mutex was not obtained within 1000 ms, or its last owner
 * died holding it (the mutex is given back; the next call can succeed); -3 no engine (the segment
 * does not exist, its semaphores cannot be opened, or its header does not fit the segment); -4 no
 * record, a record that cannot be built, or a full ring. Nothing is written unless the result is 0.
 * The segment is mapped only for the duration of one call.
 *
 * Thread safety: there is no shared state in this process; any thread may
 * call any entry. A list or record must not be changed while another thread
 * uses it. Notifications from several threads and processes are serialised
 * by the segment's mutex.
 *
 * Nothing throws. The typed entries (VRN_BuildPair, VRN_GetParmValue,
 * VRN_GetParmData and both VRN_Notify forms) are C++ functions; C programs
 * use the plain-named entries.
 */
#ifndef VRNUSER_VRN_H_
#define VRNUSER_VRN_H_

#include <stdint.h>

#include "vrnuser/export.h"

typedef struct _VRNParms _VRNParms;
typedef struct _VRNParmPair _VRNParmPair;

#ifdef __cplusplus
extern "C" {
#endif

/* Exactly VRN_BuildPair. */
VRN_EXPORT _VRNParmPair* VRN_BuildPair2(const char* name, const void* data,
                                        const unsigned short dataLength, _VRNParmPair* list);
/* Packs a list (may be null) into a new record and frees its nodes. */
VRN_EXPORT _VRNParms* VRN_BuildParms(_VRNParmPair* list);
/* Frees a record; null does nothing. */
VRN_EXPORT void VRN_DeleteParms(_VRNParms* record);

/* VRN_Notify(record). */
VRN_EXPORT int32_t VRN_Notify0(const _VRNParms* record);
/* VRN_Notify(event, object, record). */
VRN_EXPORT int32_t VRN_Notify3(const char* event, const char* object, const _VRNParms* record);
/* VRN_Notify(record), then frees the record whatever the result. */
VRN_EXPORT int32_t VRN_NotifyDel0(_VRNParms* record);
/* VRN_Notify(event, object, record), then frees the record whatever the result. */
VRN_EXPORT int32_t VRN_NotifyDel3(const char* event, const char* object, _VRNParms* record);

#ifdef __cplusplus
}

/* Builds a node holding one pair and puts it in front of `list`; returns the
 * new head. A null name, a pair too large for its 16-bit lengths, or no
 * memory returns `list` unchanged. With dataLength 0, data is not read. */
VRN_EXPORT _VRNParmPair* VRN_BuildPair(const char* name, const void* data,
                                       const unsigned short dataLength, _VRNParmPair* list);

/* The first pair in record order whose name equals `name` exactly: a pointer
 * to its dataLen word, or null. */
VRN_EXPORT const void* VRN_GetParmValue(const _VRNParms* record, const char* name);

/* As VRN_GetParmValue, but points at the first data byte and stores the data
 * length into `length`; `length` is left alone when the name is not found. */
VRN_EXPORT const void* VRN_GetParmData(const _VRNParms* record, const char* name,
                                       unsigned short& length);

/* Sends the record (its totalLen bytes) into the engine's ring. */
VRN_EXPORT int32_t VRN_Notify(const _VRNParms* record);

/* Sends a record of the pair "event" (the event text and its zero byte), the
 * pair "object" (likewise), then the record's pairs. Null texts are left
 * out; with both texts null this is VRN_Notify(record). The caller's record
 * is neither changed nor freed. */
VRN_EXPORT int32_t VRN_Notify(const char* event, const char* object, const _VRNParms* record);
#endif

#endif /* VRNUSER_VRN_H_ */
