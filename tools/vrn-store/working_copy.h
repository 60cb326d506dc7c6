// A new file beside a store file, to take its place (or, for a missing file,
// to become it) in one step.
//
// The copy is made without a name where the file system allows it
// (O_TMPFILE), so that a command killed meanwhile leaves nothing behind;
// elsewhere it gets a hidden name beside the file, ".NAME.vrn-store-XXXXXX",
// which the destructor removes. Either way it lives in the directory of the
// file it is for, since a rename does not cross file systems.
//
// Ownership: the object owns the copy's descriptor and, until the copy is
// placed, the copy itself. Not copyable. Single-threaded.
#ifndef VRNUSER_TOOLS_VRN_STORE_WORKING_COPY_H_
#define VRNUSER_TOOLS_VRN_STORE_WORKING_COPY_H_

#include <string>

namespace vrnstore {

class WorkingCopy {
 public:
  WorkingCopy() = default;
  ~WorkingCopy();
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

  // Makes an empty copy for the file at `target` (its directory must exist),
  // with permission bits `mode` (less the umask). false with the reason.
  bool create(const std::string& target, unsigned mode, std::string& reason);

  // The copy's descriptor (open for reading and writing), -1 before create.
  int fd() const { return fd_; }

  // Writes the copy to the disk and renames it over the target, then writes
  // the directory to the disk. false with the reason when a step failed; the
  // target is left as it was unless the rename had already happened (then
  // only the directory's write failed, and the reason says so).
  bool replaceTarget(std::string& reason);

  // Gives the copy the target's name only when nothing has that name yet
  // (not written to the disk: an empty placeholder need not be). false with
  // `taken` set when something has it, or with the reason.
  bool becomeTarget(bool& taken, std::string& reason);

  // The descriptor, now the caller's; the object forgets the copy (call
  // after becomeTarget, when the copy is the file itself).
  int release();

 private:
  bool link(const std::string& name, bool& taken, std::string& reason);

  int fd_ = -1;
  int directory_ = -1;  // the target's directory
  std::string name_;    // the target's name in it
  std::string hidden_;  // the copy's name, while it has one of its own
};

}  // namespace vrnstore

#endif  // VRNUSER_TOOLS_VRN_STORE_WORKING_COPY_H_
