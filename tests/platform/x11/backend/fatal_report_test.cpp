// The fatal report on a real display: a real "Fatal Error" box that ends the
// process with the report's code once it is dismissed, here by a guidance
// script that clicks its Cancel button; and the unattended answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/x11/backend/x11_script.h"
#include "vrnuser/foundation/lite_window_resources.h"

namespace vrntest {
namespace {

int reportFatally() {
  vrn::reportError(vrn::ErrorCategory::Application, 1, "DosOpen", 7, "Probe::run", 3);
  return 99;  // not reached: the report ends the process
}

TEST(FatalReportOnX11, AGuidanceScriptDismissesTheBoxAndTheProcessEndsWithTheCode) {
  XServer x(XServer::Manager::Openbox);
  setenv("DISPLAY", x.display().c_str(), 1);
  unsetenv("VRN_MESSAGEBOX");
  unsetenv("VRN_WINDOW_SYSTEM");
  ProcessResult reporter;
  std::thread child([&] { reporter = runInChild(reportFatally, 30000); });
  // The box's buttons carry their answers as window IDs: Cancel is 2.
  ProcessResult script =
      runX11Script(x,
                   "if VORNA_SELECT_WINDOW('Fatal Error', 10000) <> 0 then exit 1\n"
                   "say 'cancel' VORNA_MOUSE('2', 'CLICK1')\n"
                   "exit 0\n");
  child.join();
  unsetenv("DISPLAY");
  EXPECT_EQ(script.exitCode, 0) << script.out << script.err;
  EXPECT_NE(script.out.find("cancel 0"), std::string::npos) << script.out;
  EXPECT_EQ(reporter.exitCode, 7) << reporter.err;
  EXPECT_NE(reporter.err.find("Error: Application Error in function DosOpen RC=7/0x7 in procedure "
                              "Probe::run Parm=3"),
            std::string::npos)
      << reporter.err;
}

TEST(FatalReportOnX11, UnattendedRunsAreAnsweredAtOnce) {
  XServer x;
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("VRN_MESSAGEBOX", "cancel", 1);
  ProcessResult reporter = runInChild(reportFatally, 30000);
  unsetenv("DISPLAY");
  unsetenv("VRN_MESSAGEBOX");
  EXPECT_EQ(reporter.exitCode, 7) << reporter.err;
  // What the box would have said is in the log.
  EXPECT_NE(reporter.err.find("Fatal Error: Error: Application Error in function DosOpen"),
            std::string::npos)
      << reporter.err;
}

}  // namespace
}  // namespace vrntest
