/* Builds a record and offers it to an engine that is not running. */
#include <stdio.h>
#include <vrnuser/vrn.h>

int main(void) {
  _VRNParms* record = VRN_BuildParms(VRN_BuildPair2("size", "1234", 4, 0));
  int rc = VRN_NotifyDel3("save", "report.txt", record);
  printf("notify %d\n", rc);
  return record == 0 ? 1 : 0;
}
