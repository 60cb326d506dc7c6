/* notify_app: reports one event to the guidance engine from C.
 *
 *   notify_app EVENT OBJECT [NAME=VALUE ...]
 *
 * Each NAME=VALUE becomes a pair of the record (the value's bytes, without a
 * terminating zero); VRN_NotifyDel3 puts the pairs "event" and "object" in
 * front of them, sends the record and frees it.
 *
 * Build:  cc notify_app.c -o notify_app $(pkg-config --cflags --libs vrnuser)
 */
#include <stdio.h>
#include <string.h>
#include <vrnuser/vrn.h>

static const char* describe(int32_t rc) {
  switch (rc) {
    case 0:
      return "delivered";
    case -2:
      return "the engine does not accept notifications now";
    case -3:
      return "no engine is running";
    case -4:
      return "no room for the record";
    default:
      return "unexpected result";
  }
}

int main(int argc, char** argv) {
  _VRNParmPair* list = NULL;
  _VRNParms* record;
  int32_t rc;
  int i;

  if (argc < 3) {
    fprintf(stderr, "usage: %s EVENT OBJECT [NAME=VALUE ...]\n", argv[0]);
    return 2;
  }
  /* Built from the last argument backwards: each new pair becomes the head
     of the list, so the record keeps the arguments' order. */
  for (i = argc - 1; i >= 3; --i) {
    char name[256];
    const char* eq = strchr(argv[i], '=');
    size_t n = eq ? (size_t)(eq - argv[i]) : strlen(argv[i]);
    const char* value = eq ? eq + 1 : "";
    if (n >= sizeof name || strlen(value) > 60000) {
      fprintf(stderr, "%s: argument too long: %.20s...\n", argv[0], argv[i]);
      VRN_DeleteParms(VRN_BuildParms(list)); /* frees the nodes built so far */
      return 2;
    }
    memcpy(name, argv[i], n);
    name[n] = '\0';
    list = VRN_BuildPair2(name, value, (unsigned short)strlen(value), list);
  }
  record = VRN_BuildParms(list);
  if (record == NULL) {
    fprintf(stderr, "%s: the pairs do not fit one record\n", argv[0]);
    return 2;
  }
  rc = VRN_NotifyDel3(argv[1], argv[2], record); /* frees the record */
  printf("%s %s: %d (%s)\n", argv[1], argv[2], (int)rc, describe(rc));
  return rc == 0 ? 0 : 1;
}
