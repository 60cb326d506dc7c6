/* vrn.h as a C89 program sees it: every declaration usable. */
#include <vrnuser/vrn.h>

int vrnHeaderC89(void) {
  _VRNParmPair* list = VRN_BuildPair2("size", "1234", 4, 0);
  _VRNParms* record = VRN_BuildParms(list);
  return VRN_NotifyDel3("save", "report.txt", record);
}
